// UTF-8 and UTF-16 at the Windows checker's calls: its report keeps UTF-8, the system takes
// UTF-16. An unpaired surrogate becomes U+FFFD, as WideCharToMultiByte makes it.
#ifndef FOLVANE_TOOLS_CHECK_WIDE_TEXT_H
#define FOLVANE_TOOLS_CHECK_WIDE_TEXT_H

#include <string>

#include <windows.h>

inline std::wstring WideFromUtf8(const std::string& text)
{
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0);
    std::wstring wide((size_t)(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &wide[0], size);
    return wide;
}

inline std::string Utf8FromWide(const std::wstring& wide)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), NULL, 0, NULL, NULL);
    std::string text((size_t)(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), &text[0], size, NULL, NULL);
    return text;
}

#endif

#include "platform/posix/support/native_path.h"

#include <string.h>

#include "platform/posix/support/windows_name.h"

namespace {

bool namesInCodePage = false;

} // namespace

void SetNamesInCodePage(bool on)
{
    namesInCodePage = on;
}

std::string NativePath(const char* windowsPath)
{
    std::string path = namesInCodePage ? AnsiToUtf8(windowsPath) : std::string(windowsPath);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

std::string AnsiName(const std::string& nativeName)
{
    std::u16string unicode;
    if (!namesInCodePage || !Utf8ToUtf16(nativeName, unicode))
        return nativeName; // not UTF-8: the code page's bytes as they are
    std::string ansi;
    Utf8ToAnsiBestFit(nativeName, ansi);
    return ansi;
}

namespace {

// Where the name begins: just after the last slash, or at the start when there is none.
std::string::size_type NameStart(const std::string& nativePath)
{
    std::string::size_type slash = nativePath.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

} // namespace

std::string LastName(const std::string& nativePath)
{
    return nativePath.substr(NameStart(nativePath));
}

std::string FolderOf(const std::string& nativePath)
{
    std::string::size_type start = NameStart(nativePath);
    return start == 0 ? "./" : nativePath.substr(0, start);
}

const char* InvalidNameCharacters(const char* windowsPath)
{
    if (strpbrk(windowsPath, "?*") != NULL)
        return "'?' or '*'";
    for (const char* c = windowsPath; *c != '\0'; c++)
        if ((unsigned char)*c < 0x20 || strchr("<>\"|", *c) != NULL)
            return "'<', '>', '\"', '|' or a control character";
    return NULL;
}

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
    // Most paths are ASCII, the same bytes in the code page and in UTF-8: one pass.
    std::string path(windowsPath);
    bool ascii = true;
    for (char& c : path) {
        if (c == '\\')
            c = '/';
        else if ((unsigned char)c >= 0x80)
            ascii = false;
    }
    if (ascii || !namesInCodePage)
        return path;
    path = AnsiToUtf8(windowsPath);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

namespace {

bool IsAscii(const std::string& text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

std::string AnsiName(const std::string& nativeName)
{
    if (IsAscii(nativeName))
        return nativeName; // the same bytes in UTF-8 and in the code page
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
    // What each byte is, read once: a wildcard (1), another character no name holds (2), or
    // one a name may hold (0). A wildcard anywhere is the one named.
    static const struct Kinds {
        unsigned char of[256] = {};
        Kinds()
        {
            for (int c = 0; c < 0x20; c++)
                of[c] = 2;
            for (unsigned char c : std::string("<>\"|"))
                of[c] = 2;
            of[(unsigned char)'?'] = of[(unsigned char)'*'] = 1;
        }
    } kinds;
    bool other = false;
    for (const char* c = windowsPath; *c != '\0'; c++) {
        unsigned char kind = kinds.of[(unsigned char)*c];
        if (kind == 1)
            return "'?' or '*'";
        other = other || kind == 2;
    }
    return other ? "'<', '>', '\"', '|' or a control character" : NULL;
}

const char kUnnameableFolderCause[] =
    "a folder the code page cannot name: as the program is handed it, it names another folder or "
    "none";

// The checker's reach into the folder on Windows: the wide-character calls throughout, so that a
// name the ANSI code page cannot spell reaches the rules whole instead of as '?'. The report's
// paths are UTF-8; they become UTF-16 at each call.
#include "tools/check/check_disk.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>

#include "tools/check/link_target.h"
#include "tools/check/wide_text.h"

std::vector<std::string> CommandArguments(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    // argv is in the ANSI code page, where a folder's name may already have lost a character.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide != NULL && i < count; i++)
        arguments.push_back(Utf8FromWide(wide[i]));
    LocalFree(wide);
    // The report is written byte for byte: a name's bytes, and LF as on Linux.
    _setmode(_fileno(stdout), _O_BINARY);
    return arguments;
}

int MachineCodePage(std::string& from)
{
    from = "the machine's ANSI code page (GetACP)";
    return (int)GetACP();
}

const char kFolderSeparator = '\\';

std::string FolderForSearch(const std::string& folder)
{
    std::wstring given = WideFromUtf8(folder);
    DWORD size = GetFullPathNameW(given.c_str(), 0, NULL, NULL);
    std::wstring full(size, L'\0');
    if (size == 0 || GetFullPathNameW(given.c_str(), size, &full[0], NULL) >= size)
        full = given;
    full.resize(wcslen(full.c_str()));
    if (!full.empty() && full.back() != L'\\' && full.back() != L'/')
        full += L'\\';
    return Utf8FromWide(full);
}

bool FolderCanBeListed(const std::string& folder, std::string& why)
{
    DWORD attributes = GetFileAttributesW(WideFromUtf8(folder).c_str());
    DWORD code = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError()
                 : (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? ERROR_DIRECTORY
                                                                 : 0;
    if (code != 0)
        why = SystemErrorTextOf(code);
    return code == 0;
}

// A reparse point (a symbolic link, a junction) is reported as Linux reports a link. The target
// is opened without any access, so no device starts its own open and no pipe waits.
FileNature InspectFile(const std::string& path)
{
    FileNature nature;
    std::wstring wide = WideFromUtf8(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return nature; // missing: the reader or the copy says why, as the setup would
    nature.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    HANDLE file = CreateFileW(wide.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return nature;
    nature.leadsSomewhere = true;
    if (nature.link) {
        wchar_t target[32768];
        DWORD length = GetFinalPathNameByHandleW(file, target, sizeof target / sizeof *target, 0);
        std::wstring finalPath(target, length < sizeof target / sizeof *target ? length : 0);
        nature.target = ShownLinkTarget(Utf8FromWide(finalPath));
    }
    BY_HANDLE_FILE_INFORMATION information;
    DWORD type = GetFileType(file);
    if (type == FILE_TYPE_PIPE)
        nature.notAFile = "a FIFO";
    else if (type == FILE_TYPE_CHAR)
        nature.notAFile = "a character device";
    else if (type != FILE_TYPE_DISK)
        nature.notAFile = "neither a file nor a folder";
    else if (GetFileInformationByHandle(file, &information) &&
             (information.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0)
        nature.notAFile = "a device";
    CloseHandle(file);
    return nature;
}

bool CanBeRead(const std::string& path, std::string& why)
{
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        why = SystemErrorTextOf(GetLastError());
        return false;
    }
    CloseHandle(file);
    return true;
}

namespace {

// The path in the machine's ANSI code page; false when a character is not itself there. Without
// best fit: "Ā.PPD" as "A.PPD" would open another file, or none.
bool AnsiPath(const std::wstring& wide, std::string& ansi)
{
    BOOL lossy = FALSE;
    int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, NULL, 0, NULL,
                                   &lossy);
    ansi.assign(size > 0 ? (size_t)size : 1, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, &ansi[0], size, NULL,
                            &lossy);
    ansi.resize(strlen(ansi.c_str()));
    return size > 0 && !lossy;
}

} // namespace

// A name spelled in the code page being checked may not be in the machine's own (--code-page
// 1252 on a 932 machine): then the file's short name, which is ASCII, still opens it.
std::string PathForProgram(const std::string& path)
{
    std::wstring wide = WideFromUtf8(path);
    std::string ansi, shortAnsi;
    if (AnsiPath(wide, ansi))
        return ansi;
    DWORD size = GetShortPathNameW(wide.c_str(), NULL, 0);
    std::wstring shortPath(size, L'\0');
    if (size > 0 && GetShortPathNameW(wide.c_str(), &shortPath[0], size) < size) {
        shortPath.resize(wcslen(shortPath.c_str()));
        if (AnsiPath(shortPath, shortAnsi))
            return shortAnsi;
    }
    return ansi;
}

// In English whatever the machine's language, as the Linux checker words them, so that one
// folder gets one report; "" when the system has no text for the code.
const char* SystemErrorTextOf(DWORD code)
{
    static char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                  code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text,
                                  sizeof text, NULL);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        length--;
    text[length] = '\0';
    return text;
}

FILE* OpenReportFile(const std::string& path)
{
    return _wfopen(WideFromUtf8(path).c_str(), L"wb");
}

// A console takes UTF-16 through WriteConsoleW and shows it whatever its code page; its bytes
// through WriteFile would be read in the console's code page, UTF-8 turned into "CafÃ©".
bool WriteText(FILE* stream, const std::string& text)
{
    HANDLE handle = (HANDLE)_get_osfhandle(_fileno(stream));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return fwrite(text.data(), 1, text.size(), stream) == text.size();
    if (fflush(stream) != 0)
        return false;
    std::wstring wide = WideFromUtf8(text);
    for (size_t at = 0; at < wide.size();) {
        // A console write of more than some kilobytes may fail on older Windows: in pieces.
        size_t piece = std::min<size_t>(wide.size() - at, 8192);
        if (piece > 1 && IS_HIGH_SURROGATE(wide[at + piece - 1]))
            piece--; // a character is never cut in two
        DWORD written = 0;
        if (!WriteConsoleW(handle, wide.data() + at, (DWORD)piece, &written, NULL) ||
            written == 0) {
            errno = EIO;
            return false;
        }
        at += written;
    }
    return true;
}

const char kCodesExplainedIn[] = "DEPLOYING.txt, beside this program in the release zip";
const char kCodePageHelp[] =
    "  --code-page N     the ANSI code page of the Windows machine; by default this machine's\n"
    "                    own (GetACP), which the report's first line names; 1252 is the only\n"
    "                    one known, any other is refused\n";

BlockReader::BlockReader(const std::string& path)
{
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
    handle_ = (intptr_t)file;
    open_ = file != INVALID_HANDLE_VALUE;
}

BlockReader::~BlockReader()
{
    if (open_)
        CloseHandle((HANDLE)handle_);
}

bool BlockReader::Next(const char*& begin, const char*& end)
{
    DWORD got = 0;
    BOOL read = ReadFile((HANDLE)handle_, block_, sizeof block_, &got, NULL);
    begin = block_;
    end = block_ + (read ? got : 0);
    return read && got > 0;
}

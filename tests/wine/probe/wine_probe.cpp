// wine-probe: reads and prepares Wine's spooler through the Windows API itself, so the Wine tests
// see the registrations and the driver directory as any Windows program would, not through
// Wine's registry files or its mapping of attributes onto the Linux file system.
//
// Usage: wine-probe.exe COMMAND... — the commands run in order; the first failure stops the run
// with exit status 1 and one line on stderr.
//   dir                      print the driver directory
//   drivers                  one line per registered driver (level 2), in the spooler's order:
//                            driver<TAB>NAME<TAB>VERSION<TAB>DRIVERPATH<TAB>DATAFILE<TAB>CONFIGFILE
//   files                    one line per file (not folder) in the driver directory, in the
//                            search's order: file<TAB>NAME<TAB>ATTRIBUTES (0x%04x)
//   files-in DIR             the same for another folder (e.g. the source folder)
//   add NAME VERSION DRIVER DATA CONFIG
//                            register a driver at level 2; the three are file names in the
//                            driver directory, where they must already be
//   delete NAME              delete a driver
//   attrib PATH HEX          set a file's attributes (hidden and system cannot be made from
//                            the Linux side)
//   reset                    delete every driver, then every file in the driver directory
//   launch                   start the program FOLVANE_PROGRAM (a full path) with the command
//                            line held in FOLVANE_COMMAND_LINE, exactly as it stands, wait for
//                            it and print exit<TAB>STATUS. Wine's own start-up quotes and
//                            joins its arguments, so a line such as `setup.exe quiet `
//                            (trailing blank) can only be made this way. With FOLVANE_STATION
//                            set, the program runs in a window station of that name made for
//                            it, which nobody sees.
//   manifest EXE             print manifest<TAB>TEXT: the exe's manifest (type 24, id 1)
//   version EXE              print the exe's version resource: translation<TAB>LANGCODEPAGE,
//                            fixed<TAB>FileVersion|ProductVersion<TAB>A.B.C.D, then
//                            string<TAB>NAME<TAB>VALUE for each of its usual strings
//   ansi-table               one line per UTF-16 unit of the Basic Multilingual Plane, the unit
//                            alone (surrogates too): XXXX<TAB>BYTES, the hex of what
//                            WideCharToMultiByte(1252, 0, ...) makes of it: the conversion the A
//                            functions hand names out with, best fit included
// Names and paths are printed escaped as the Linux stand-in's box log has them (\\ \r \n \t).
#include <windows.h>
#include <winspool.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/posix/support/escape_text.h"

namespace {

std::string Escaped(const char* text)
{
    return EscapeText(text ? text : "");
}

int Fail(const char* what, const std::string& detail)
{
    fprintf(stderr, "wine-probe: %s %s failed with %lu\n", what, detail.c_str(),
            (unsigned long)GetLastError());
    return 0;
}

// The driver directory with a trailing backslash, or "" after reporting why.
std::string DriverDirectory()
{
    char buffer[MAX_PATH];
    DWORD needed = 0;
    if (!GetPrinterDriverDirectoryA(NULL, NULL, 1, (LPBYTE)buffer, sizeof buffer, &needed)) {
        Fail("GetPrinterDriverDirectoryA", "");
        return "";
    }
    std::string dir = buffer;
    if (!dir.empty() && dir.back() != '\\')
        dir += '\\';
    return dir;
}

// Calls visit(info) for every registered driver (level 2), in the spooler's order, until a visit
// returns false. False when the enumeration fails (reported here) or a visit does.
template <typename Visit>
bool ForEachDriver(Visit visit)
{
    DWORD needed = 0;
    DWORD count = 0;
    EnumPrinterDriversA(NULL, NULL, 2, NULL, 0, &needed, &count);
    std::vector<BYTE> block(needed ? needed : 1, 0);
    if (!EnumPrinterDriversA(NULL, NULL, 2, block.data(), (DWORD)block.size(), &needed, &count))
        return Fail("EnumPrinterDriversA", "");
    const DRIVER_INFO_2A* info = (const DRIVER_INFO_2A*)block.data();
    for (DWORD i = 0; i < count; i++) {
        if (!visit(info[i]))
            return false;
    }
    return true;
}

bool PrintDrivers()
{
    return ForEachDriver([](const DRIVER_INFO_2A& info) {
        printf("driver\t%s\t%lu\t%s\t%s\t%s\n", Escaped(info.pName).c_str(),
               (unsigned long)info.cVersion, Escaped(info.pDriverPath).c_str(),
               Escaped(info.pDataFile).c_str(), Escaped(info.pConfigFile).c_str());
        return true;
    });
}

// Calls visit(entry) for every file (not folder) in dir, until a visit returns false.
template <typename Visit>
bool ForEachFile(const std::string& dir, Visit visit)
{
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND || Fail("FindFirstFileA", dir);
    bool ok = true;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !visit(entry))
            ok = false;
    } while (ok && FindNextFileA(search, &entry));
    FindClose(search);
    return ok;
}

bool PrintFiles(std::string dir)
{
    if (dir.empty())
        return false;
    if (dir.back() != '\\')
        dir += '\\';
    return ForEachFile(dir, [](const WIN32_FIND_DATAA& entry) {
        printf("file\t%s\t0x%04lx\n", Escaped(entry.cFileName).c_str(),
               (unsigned long)entry.dwFileAttributes);
        return true;
    });
}

bool AddDriver(char** argument)
{
    std::string dir = DriverDirectory();
    if (dir.empty())
        return false;
    std::string driverPath = dir + argument[2];
    std::string dataPath = dir + argument[3];
    std::string configPath = dir + argument[4];
    DRIVER_INFO_2A info = {};
    info.cVersion = (DWORD)strtoul(argument[1], NULL, 10);
    info.pName = argument[0];
    info.pDriverPath = &driverPath[0];
    info.pDataFile = &dataPath[0];
    info.pConfigFile = &configPath[0];
    if (!AddPrinterDriverA(NULL, 2, (LPBYTE)&info))
        return Fail("AddPrinterDriverA", argument[0]);
    return true;
}

bool DeleteDriver(char* name)
{
    if (!DeletePrinterDriverA(NULL, NULL, name))
        return Fail("DeletePrinterDriverA", name);
    return true;
}

bool Reset()
{
    if (!ForEachDriver([](const DRIVER_INFO_2A& info) { return DeleteDriver(info.pName); }))
        return false;
    std::string dir = DriverDirectory();
    if (dir.empty())
        return false;
    // A test may have left a read-only copy behind; the attribute must go before the file can.
    return ForEachFile(dir, [&dir](const WIN32_FIND_DATAA& entry) {
        std::string path = dir + entry.cFileName;
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        return DeleteFileA(path.c_str()) || Fail("DeleteFileA", path);
    });
}

bool Launch()
{
    char line[4096];
    DWORD length = GetEnvironmentVariableA("FOLVANE_COMMAND_LINE", line, sizeof line);
    if (length == 0 || length >= sizeof line)
        return Fail("GetEnvironmentVariableA", "FOLVANE_COMMAND_LINE");
    // The program is named apart from the line: the line's first word is then free to be any
    // spelling of the name, and no search for the program can pick another copy of it.
    char program[MAX_PATH];
    length = GetEnvironmentVariableA("FOLVANE_PROGRAM", program, sizeof program);
    if (length == 0 || length >= sizeof program)
        return Fail("GetEnvironmentVariableA", "FOLVANE_PROGRAM");
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    // FOLVANE_STATION: the program runs in a window station of that name, made here, as a
    // service session's: only WinSta0 is visible, so nobody sees its boxes.
    char desktop[MAX_PATH + 16];
    char station[MAX_PATH];
    length = GetEnvironmentVariableA("FOLVANE_STATION", station, sizeof station);
    if (length > 0 && length < sizeof station) {
        HWINSTA own = GetProcessWindowStation();
        HWINSTA made = CreateWindowStationA(station, 0, WINSTA_ALL_ACCESS, NULL);
        if (made == NULL)
            return Fail("CreateWindowStationA", station);
        // A desktop is made in the process's own station: switch to the new one for it.
        if (!SetProcessWindowStation(made))
            return Fail("SetProcessWindowStation", station);
        HDESK made_desktop = CreateDesktopA("Default", NULL, NULL, 0, GENERIC_ALL, NULL);
        SetProcessWindowStation(own);
        if (made_desktop == NULL)
            return Fail("CreateDesktopA", station);
        snprintf(desktop, sizeof desktop, "%s\\Default", station);
        startup.lpDesktop = desktop;
    }
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(program, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return Fail("CreateProcessA", line);
    CloseHandle(process.hThread);
    // Bounded, so that a box nobody answers cannot hold the tests forever.
    bool ended = WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0;
    DWORD status = 0;
    if (!ended)
        TerminateProcess(process.hProcess, 1);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    if (!ended) {
        SetLastError(WAIT_TIMEOUT);
        return Fail("WaitForSingleObject", line);
    }
    printf("exit\t%lu\n", (unsigned long)status);
    return true;
}

// The manifest as Windows finds it when it starts the exe: resource type 24, id 1.
bool PrintManifest(const char* exe)
{
    HMODULE module = LoadLibraryExA(exe, NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return Fail("LoadLibraryExA", exe);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    HGLOBAL loaded = found ? LoadResource(module, found) : NULL;
    const char* bytes = loaded ? (const char*)LockResource(loaded) : NULL;
    bool ok = bytes != NULL;
    if (ok)
        printf("manifest\t%s\n", EscapeText(std::string(bytes, SizeofResource(module, found))).c_str());
    else
        Fail("FindResourceA", exe);
    FreeLibrary(module);
    return ok;
}

std::string FourNumbers(DWORD high, DWORD low)
{
    char text[64];
    snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", (unsigned long)HIWORD(high),
             (unsigned long)LOWORD(high), (unsigned long)HIWORD(low), (unsigned long)LOWORD(low));
    return text;
}

bool PrintVersion(const char* exe)
{
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(exe, &ignored);
    if (size == 0)
        return Fail("GetFileVersionInfoSizeA", exe);
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoA(exe, 0, size, block.data()))
        return Fail("GetFileVersionInfoA", exe);

    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", (void**)&fixed, &length) || length < sizeof *fixed)
        return Fail("VerQueryValueA", "\\");
    printf("fixed\tFileVersion\t%s\n", FourNumbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str());
    printf("fixed\tProductVersion\t%s\n",
           FourNumbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());

    // The strings live in the block of the first language and code page the resource declares.
    WORD* translation = NULL;
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", (void**)&translation, &length) ||
        length < 2 * sizeof(WORD))
        return Fail("VerQueryValueA", "\\VarFileInfo\\Translation");
    char language[16];
    snprintf(language, sizeof language, "%04x%04x", translation[0], translation[1]);
    printf("translation\t%s\n", language);

    static const char* const names[] = {"CompanyName", "FileDescription", "FileVersion",
                                        "InternalName", "LegalCopyright", "OriginalFilename",
                                        "ProductName", "ProductVersion"};
    for (const char* name : names) {
        std::string key = std::string("\\StringFileInfo\\") + language + "\\" + name;
        char* value = NULL;
        if (VerQueryValueA(block.data(), key.c_str(), (void**)&value, &length) && value)
            printf("string\t%s\t%s\n", name, Escaped(value).c_str());
    }
    return true;
}

// Each unit converted alone: a name is converted unit by unit, so this is the whole mapping.
bool PrintAnsiTable()
{
    for (unsigned unit = 0; unit <= 0xFFFF; unit++) {
        WCHAR wide = (WCHAR)unit;
        char bytes[8];
        int length = WideCharToMultiByte(1252, 0, &wide, 1, bytes, sizeof bytes, NULL, NULL);
        if (length <= 0) {
            char what[16];
            snprintf(what, sizeof what, "%04X", unit);
            return Fail("WideCharToMultiByte", what);
        }
        printf("%04X\t", unit);
        for (int i = 0; i < length; i++)
            printf("%02X", (unsigned char)bytes[i]);
        printf("\n");
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        const std::string command = argv[i];
        bool ok;
        if (command == "dir") {
            std::string dir = DriverDirectory();
            ok = !dir.empty();
            if (ok)
                printf("%s\n", dir.c_str());
        } else if (command == "drivers") {
            ok = PrintDrivers();
        } else if (command == "files") {
            ok = PrintFiles(DriverDirectory());
        } else if (command == "files-in" && i + 1 < argc) {
            ok = PrintFiles(argv[++i]);
        } else if (command == "add" && i + 5 < argc) {
            ok = AddDriver(&argv[i + 1]);
            i += 5;
        } else if (command == "attrib" && i + 2 < argc) {
            ok = SetFileAttributesA(argv[i + 1], (DWORD)strtoul(argv[i + 2], NULL, 16)) ||
                 Fail("SetFileAttributesA", argv[i + 1]);
            i += 2;
        } else if (command == "delete" && i + 1 < argc) {
            ok = DeleteDriver(argv[++i]);
        } else if (command == "reset") {
            ok = Reset();
        } else if (command == "manifest" && i + 1 < argc) {
            ok = PrintManifest(argv[++i]);
        } else if (command == "version" && i + 1 < argc) {
            ok = PrintVersion(argv[++i]);
        } else if (command == "ansi-table") {
            ok = PrintAnsiTable();
        } else if (command == "launch") {
            ok = Launch();
        } else {
            fprintf(stderr, "wine-probe: unknown command or missing arguments: %s\n", argv[i]);
            ok = false;
        }
        fflush(stdout);
        if (!ok)
            return 1;
    }
    return 0;
}

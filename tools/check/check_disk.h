// The checker's reach into the folder: the one part of folvane-check that differs between the
// Linux build (POSIX calls over the stand-in's files) and the Windows build (the wide-character
// calls, so that no name turns into '?' before it is judged). Everything that decides lives in
// check_folder.cpp and is the same for both. Paths are the bytes the report shows: UTF-8 on
// Windows, the names as they are on Linux.
#ifndef FOLVANE_TOOLS_CHECK_CHECK_DISK_H
#define FOLVANE_TOOLS_CHECK_CHECK_DISK_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "platform/platform.h"

// The command line's arguments after the program's name, as text the report can show (UTF-8
// on Windows, whatever the code page).
std::vector<std::string> CommandArguments(int argc, char** argv);

// The ANSI code page names are compared in when --code-page is not given, and how the report
// names where it came from (empty: the checker's own default, nothing to say).
int MachineCodePage(std::string& from);

// The separator the report joins a folder and a name with.
extern const char kFolderSeparator;

// The folder as the setup's searches reach it: its real path, ending in the separator; the
// folder as given when it has none.
std::string FolderForSearch(const std::string& folder);

// False, with why, when the folder cannot be listed: it would otherwise read as one with no
// files at all.
bool FolderCanBeListed(const std::string& folder, std::string& why);

// What a name the setup would copy stands for. Decided on what is opened, not on the name, and
// without starting a device's own open or waiting for a FIFO's writer.
struct FileNature {
    const char* notAFile = NULL; // what it is, when it is no regular file ("a FIFO")
    bool link = false;           // the name is a link (a symbolic link, or a reparse point)
    bool leadsSomewhere = false; // the link's target exists
    std::string target;          // where it leads, as the system writes it
};
FileNature InspectFile(const std::string& path);

// False, with the system's reason, when the file cannot be opened for reading as the setup's
// copy opens it.
bool CanBeRead(const std::string& path, std::string& why);

// The path as the program's own functions (the A functions, the C library) take it here.
std::string PathForProgram(const std::string& path);

// A Windows code as the setup's box shows it, in English.
const char* SystemErrorTextOf(DWORD code);

// The report's file, opened for writing; NULL with errno set, as fopen.
FILE* OpenReportFile(const std::string& path);

// Text (UTF-8) onto stdout or stderr. On a Windows console through the wide calls, so that a
// name reads right whatever the console's code page; into a pipe or a file, its bytes. False,
// with errno set, when it could not be written whole.
bool WriteText(FILE* stream, const std::string& text);

// For --help: where the problem codes are explained, in what the reader of this build has at
// hand (the Windows build's in its release zip), and the code page option's lines, which name
// the default this build takes.
extern const char kCodesExplainedIn[];
extern const char kCodePageHelp[];

// A file read block by block: memory stays the same whatever the file's size, and a name that
// has turned into a FIFO since it was inspected ends at once instead of waiting for a writer.
class BlockReader {
public:
    explicit BlockReader(const std::string& path);
    ~BlockReader();
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    bool Ok() const { return open_; }
    // The next block of the file in [begin, end); false at the end or on a read error.
    bool Next(const char*& begin, const char*& end);

private:
    bool open_ = false;
    intptr_t handle_ = -1; // a descriptor on Linux, a HANDLE on Windows
    char block_[65536];
};

#endif

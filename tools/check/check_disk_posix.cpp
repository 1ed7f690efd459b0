// The checker's reach into the folder on Linux: POSIX calls on the stand-in's files.
#include "tools/check/check_disk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/support/errors.h"
#include "platform/posix/support/file_info.h"

#include "platform/posix/support/windows_name.h"

std::vector<std::string> CommandArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

// The stand-in machine has one code page; saying so on every report would tell nothing.
int MachineCodePage(std::string& from)
{
    from.clear();
    return kDefaultCodePage;
}

const char kFolderSeparator = '/';

std::string FolderForSearch(const std::string& folder)
{
    char* real = realpath(folder.c_str(), NULL);
    std::string prefix = real != NULL ? std::string(real) + "/"
                                      : folder.empty() || folder.back() == '/' ? folder
                                                                                : folder + "/";
    free(real);
    return prefix;
}

bool FolderCanBeListed(const std::string& folder, std::string& why)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == NULL) {
        why = strerror(errno);
        return false;
    }
    closedir(dir);
    return true;
}

// O_PATH opens anything without reading it, so a FIFO with no writer does not hold the check and
// a device's own open (a tape's rewind, a watchdog) is never started.
FileNature InspectFile(const std::string& path)
{
    FileNature nature;
    struct stat info;
    nature.link = lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    if (nature.link) {
        char target[PATH_MAX];
        ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        target[length < 0 ? 0 : length] = '\0';
        nature.target = target;
        nature.leadsSomewhere = stat(path.c_str(), &info) == 0;
    }
    int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return nature; // missing: the reader or the copy says why, as the setup would
    if (fstat(fd, &info) == 0)
        nature.notAFile = NotAFile(info.st_mode);
    close(fd);
    return nature;
}

bool CanBeRead(const std::string& path, std::string& why)
{
    errno = 0;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == NULL) {
        why = strerror(errno);
        return false;
    }
    fclose(file);
    return true;
}

std::string PathForProgram(const std::string& path)
{
    return path;
}

const char* SystemErrorTextOf(DWORD code)
{
    return SystemErrorText(code);
}

FILE* OpenReportFile(const std::string& path)
{
    return fopen(path.c_str(), "w");
}

bool WriteText(FILE* stream, const std::string& text)
{
    return fwrite(text.data(), 1, text.size(), stream) == text.size();
}

const char kCodesExplainedIn[] = "docs/packager.md, \"Checking and packing a driver folder\"";
const char kCodePageHelp[] =
    "  --code-page N     the ANSI code page of the Windows machine; 1252 (the default) is the\n"
    "                    only one known, any other is refused\n";

BlockReader::BlockReader(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        fd = -1;
    }
    handle_ = fd;
    open_ = fd >= 0;
}

BlockReader::~BlockReader()
{
    if (open_)
        close((int)handle_);
}

bool BlockReader::Next(const char*& begin, const char*& end)
{
    ssize_t got;
    do
        got = read((int)handle_, block_, sizeof block_);
    while (got < 0 && errno == EINTR);
    begin = block_;
    end = block_ + (got > 0 ? got : 0);
    return got > 0;
}

// The folder as the setup sees it. The searches are the stand-in's FindFirstFileA and
// FindNextFileA, so order and matching are the setup's own; every name comes from the program's
// ReadPpdNickName and every length test from its JoinPath. What is added here is only what the
// setup never looks at: whether a later PPD takes an earlier one's name, or a file an earlier
// one's file name, as Windows compares names (platform/posix/spooler/windows_name.h); whether a
// name can be removed again, or carried to a Samba server; whether the reader had to cut it;
// whether a name the setup copies is a file at all.
#include "tools/check_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "drivers/driver_set.h"
#include "drivers/drivers.h"
#include "drivers/path_join.h"
#include "platform/platform.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_info.h"
#include "platform/posix/native_path.h"
#include "platform/posix/spooler/samba/samba_spooler.h"
#include "platform/posix/spooler/windows_name.h"
#include "setup/no_case.h"
#include "tools/captured_box.h"

const char kStandardDriverDirectory[] = "C:\\Windows\\System32\\spool\\DRIVERS\\x64\\";

namespace {

const char* const kRequiredDriverFiles[] = {kDriverFileName, kConfigFileName};
const char kPpdHeader[] = "*PPD-Adobe:";
const std::string kKeyword = kNickNameKeyword;
const char kStopsAlone[] = "the setup stops here and says only \"Setup failed!\"";

// The removal's prefixes as the problem names them: "neither \"A\" nor \"B\"" for the list A, B.
std::string NeitherPrefix()
{
    std::string text;
    for (const char* const* prefix = kOldDriverPrefixes; *prefix != NULL; prefix++)
        text += std::string(text.empty() ? "neither" : " nor") + " \"" + *prefix + "\"";
    return text;
}

// The files (folders are passed over, as the setup does) that a search for mask in folder
// delivers, in the order it delivers them. Returns 0, or the code the search failed with where
// the setup would stop: anything but "no such file" at the start and "no more files" at the end.
DWORD SearchFiles(const std::string& folder, const char* mask, std::vector<std::string>& names)
{
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + mask).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : GetLastError();
    do {
        entry.cFileName[MAX_PATH - 1] = '\0';
        if (IsCopiedEntry(&entry))
            names.push_back(entry.cFileName);
    } while (FindNextFileA(search, &entry));
    DWORD error = GetLastError();
    FindClose(search);
    return error == ERROR_NO_MORE_FILES ? 0 : error;
}

// The name in the folder behind a name the search delivered. The search writes a backslash as
// '?' (no Windows name holds one); a problem names the file that is there.
std::string NameOnDisk(const std::string& folder, const std::string& delivered)
{
    if (delivered.find('?') == std::string::npos)
        return delivered;
    std::string found = delivered;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            std::string name = entry->d_name, shown = name;
            std::replace(shown.begin(), shown.end(), '\\', '?');
            if (shown == delivered) {
                found = name;
                break;
            }
        }
        closedir(dir);
    }
    return found;
}

// A Windows code as the setup's box shows it: the system's text and the number.
std::string SystemText(DWORD code)
{
    const char* text = SystemErrorText(code);
    return "\"" + std::string(text != NULL ? text : "") + "\" (" + std::to_string(code) + ")";
}

// What a name the setup would copy stands for. Decided on what is opened, not on the name:
// O_PATH opens anything without reading it, so a FIFO with no writer does not hold the check and
// a device's own open (a tape's rewind, a watchdog) is never started.
struct FileNature {
    const char* notAFile = NULL; // what it is, when it is no regular file ("a FIFO")
    bool link = false;           // the name is a symbolic link (to whatever it is)
};

FileNature InspectFile(const std::string& path)
{
    FileNature nature;
    struct stat info;
    nature.link = lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return nature; // missing: the reader or the copy says why, as the setup would
    if (fstat(fd, &info) == 0)
        nature.notAFile = NotAFile(info.st_mode);
    close(fd);
    return nature;
}

// A file read block by block: memory stays the same whatever the file's size.
class BlockReader {
public:
    explicit BlockReader(const std::string& path)
    {
        // O_NONBLOCK: should the name have turned into a FIFO since it was inspected, reading it
        // ends at once instead of waiting for a writer.
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat info;
        if (fd_ >= 0 && (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~BlockReader()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    bool Ok() const { return fd_ >= 0; }
    // The next block of the file in [begin, end); false at the end or on a read error.
    bool Next(const char*& begin, const char*& end)
    {
        ssize_t got;
        do
            got = read(fd_, block_, sizeof block_);
        while (got < 0 && errno == EINTR);
        begin = block_;
        end = block_ + (got > 0 ? got : 0);
        return got > 0;
    }

private:
    int fd_ = -1;
    char block_[65536];
};

// The first byte in [from, end) that is one of the count bytes of set, or end. memchr for each:
// a line of gigabytes is crossed at the speed of memory.
const char* FindAny(const char* from, const char* end, const char* set, size_t count)
{
    const char* first = end;
    for (size_t i = 0; i < count; i++) {
        const void* found = memchr(from, set[i], (size_t)(first - from));
        if (found != NULL)
            first = (const char*)found;
    }
    return first;
}

// What the author wrote, read in one pass without keeping the file: whether the first line
// begins with the PPD header, and the value on the first line that begins with the keyword,
// from its first double quote to the next one or the line's end, however long the line.
// Of the value only its length is counted and whether it begins with name.
struct WrittenFacts {
    bool isPpd = false;
    bool hasValue = false;
    unsigned long long valueLength = 0;
    bool beginsWithName = true;
};

bool ReadWrittenFacts(const std::string& path, const std::string& name, WrittenFacts& facts)
{
    BlockReader file(path);
    if (!file.Ok())
        return false;
    const size_t headerLength = sizeof kPpdHeader - 1, keywordLength = kKeyword.size();
    std::string header, lineStart;
    enum { kLineStart, kOtherLine, kBeforeQuote, kValue, kDone } state = kLineStart;
    const char *at, *end;
    while (state != kDone && file.Next(at, end)) {
        if (header.size() < headerLength)
            header.append(at, std::min((size_t)(end - at), headerLength - header.size()));
        while (at < end && state != kDone) {
            char c = *at;
            if (c == '\r' || c == '\n') {
                // The keyword line ends here, with or without its value's closing quote.
                state = state == kBeforeQuote || state == kValue ? kDone : kLineStart;
                lineStart.clear();
                at++;
                continue;
            }
            const char* stop;
            switch (state) {
            case kLineStart:
                lineStart += c;
                at++;
                if (lineStart.size() == keywordLength) {
                    bool keyword = lineStart.find('\0') == std::string::npos &&
                                   CompareNoCaseN(lineStart.c_str(), kKeyword.c_str(),
                                                  keywordLength) == 0;
                    state = keyword ? kBeforeQuote : kOtherLine;
                }
                break;
            case kOtherLine:
                at = FindAny(at, end, "\r\n", 2);
                break;
            case kBeforeQuote:
                at = FindAny(at, end, "\r\n\"", 3);
                if (at < end && *at == '"') {
                    facts.hasValue = true;
                    state = kValue;
                    at++;
                }
                break;
            case kValue:
                stop = FindAny(at, end, "\r\n\"", 3);
                for (; at < stop; at++, facts.valueLength++) {
                    if (facts.valueLength >= name.size())
                        break;
                    if (*at != name[facts.valueLength])
                        facts.beginsWithName = false;
                }
                facts.valueLength += (unsigned long long)(stop - at);
                at = stop;
                if (at < end && *at == '"')
                    state = kDone;
                break;
            case kDone:
                break;
            }
        }
    }
    // The header test needs the file's first bytes, which the keyword scan may stop short of.
    while (header.size() < headerLength && file.Next(at, end))
        header.append(at, std::min((size_t)(end - at), headerLength - header.size()));
    facts.isPpd = header == kPpdHeader;
    return true;
}

// The offset of the first byte that is not printable ASCII, or npos.
size_t FirstNonAsciiByte(const std::string& name)
{
    for (size_t i = 0; i < name.size(); i++) {
        unsigned char byte = (unsigned char)name[i];
        if (byte < 0x20 || byte > 0x7E)
            return i;
    }
    return std::string::npos;
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The message when the standard driver directory and name make a path the setup refuses.
bool TooLongForDriverDirectory(const std::string& name, std::string& message)
{
    PathBuffer joined;
    if (JoinPath(joined, kStandardDriverDirectory, name.c_str()))
        return false;
    size_t length = strlen(kStandardDriverDirectory) + name.size();
    message = std::string("name too long: ") + kStandardDriverDirectory + " and it make " +
              std::to_string(length) + " characters, over the 259 of a path; the setup stops " +
              "with \"The filename or extension is too long.\"";
    return true;
}

// Files a problem under into (the folder's list or a PPD's own) and counts it.
void AddProblem(FolderCheck& result, std::vector<Problem>& into, bool isError,
                const std::string& file, const char* code, const std::string& message)
{
    into.push_back(Problem{isError ? "error" : "warning", file, code, message});
    (isError ? result.errors : result.warnings)++;
}

// Files the problems of a name the setup copies, whatever kind of file it is; false when the
// file must not be opened at all.
bool CheckCopiedFile(FolderCheck& result, std::vector<Problem>& into, const std::string& path,
                     const std::string& name)
{
    if (HoldsWildcard(name.c_str())) {
        AddProblem(result, into, true, path, "invalid-name",
                   "the file name holds a backslash, '?' or '*', which no Windows file name can "
                   "(the search hands a backslash out as '?'): the setup's copy fails with " +
                       SystemText(ERROR_INVALID_NAME) + " and \"Setup failed!\"");
        return false;
    }
    FileNature nature = InspectFile(path);
    if (nature.notAFile != NULL) {
        AddProblem(result, into, true, path, "not-a-file",
                   std::string("not a file but ") + nature.notAFile +
                       (nature.link ? ", reached through a symbolic link" : "") +
                       ": no Windows folder can hold one, and the setup's copy of it waits for "
                       "ever or never ends");
        return false;
    }
    if (nature.link) {
        char target[PATH_MAX];
        ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        target[length < 0 ? 0 : length] = '\0';
        struct stat info;
        if (stat(path.c_str(), &info) == 0)
            AddProblem(result, into, false, path, "link",
                       "a symbolic link (to " + std::string(target) + "): the setup copies the "
                       "file it leads to, but the package command refuses a link");
    }
    // The Samba channel's own rule for a file name it sends to a print server.
    if (!SambaCarriesFileName(name))
        AddProblem(result, into, false, path, "samba-refuses",
                   "a Samba print server cannot be given this file name (a : ; \" ' \\ * ? < > "
                   "|, a control byte, the word NULL, a byte Windows-1252 leaves undefined, more "
                   "than 255 bytes): there the setup fails");
    return true;
}

// What one PPD tells before it is compared with the others.
struct PpdFacts {
    std::vector<Problem> problems;
    bool stopsRun = false;
};

// Reads the PPD's name with the program's reader, exactly as the setup does for each PPD: the
// name buffer starts empty, and a read error's box becomes the file's problem.
void ReadName(FolderCheck& result, CheckedPpd& ppd, PpdFacts& facts)
{
    NickNameBuffer nickName = "";
    ForgetBoxes();
    int found = ReadPpdNickName(ppd.file.c_str(), nickName);
    std::string boxText;
    if (LastBoxText(boxText)) {
        AddProblem(result, facts.problems, true, ppd.file, "unreadable",
                   "cannot be read: " + boxText);
        facts.stopsRun = true;
    } else if (!found) {
        AddProblem(result, facts.problems, true, ppd.file, "no-name",
                   "no " + kKeyword + " line: " + kStopsAlone);
        facts.stopsRun = true;
    } else if (nickName[0] == '\0') {
        AddProblem(result, facts.problems, true, ppd.file, "no-name",
                   "the " + kKeyword + " line yields no name (it needs " + kKeyword +
                       ": in this letter case, then a value in double quotes that is not "
                       "empty): " + kStopsAlone);
        facts.stopsRun = true;
    } else {
        ppd.hasName = true;
        ppd.name = nickName;
    }
}

// The file's own content: whether it is a PPD at all, and whether the reader cut its name.
void CheckContent(FolderCheck& result, const CheckedPpd& ppd, PpdFacts& facts)
{
    WrittenFacts written;
    if (!ReadWrittenFacts(ppd.file, ppd.hasName ? ppd.name : std::string(), written))
        return; // the reader has already said why
    if (!written.isPpd)
        AddProblem(result, facts.problems, false, ppd.file, "not-a-ppd",
                   "not a PPD (its first line does not begin with *PPD-Adobe:), yet the setup "
                   "installs it as one");
    if (ppd.hasName && written.hasValue && written.valueLength > ppd.name.size() &&
        written.beginsWithName)
        AddProblem(result, facts.problems, false, ppd.file, "name-cut",
                   "the " + kKeyword + " line is longer than the 255 bytes the setup reads of a "
                   "line: the driver is named after the first " + std::to_string(ppd.name.size()) +
                   " of the name's " + std::to_string(written.valueLength) + " characters");
}

void CheckName(FolderCheck& result, const CheckedPpd& ppd, PpdFacts& facts)
{
    if (!ppd.hasName)
        return;
    size_t odd = FirstNonAsciiByte(ppd.name);
    if (odd != std::string::npos) {
        char offset[64];
        snprintf(offset, sizeof offset, "byte 0x%02X at offset %zu", (unsigned char)ppd.name[odd],
                 odd);
        AddProblem(result, facts.problems, false, ppd.file, "non-ascii-name",
                   "the name holds bytes outside printable ASCII (" + std::string(offset) +
                       "): what it reads as depends on the machine's ANSI code page");
    }
    if (!IsOldDriverName(ppd.name.c_str()))
        AddProblem(result, facts.problems, false, ppd.file, "outside-prefixes",
                   "the name " + Quoted(ppd.name) + " begins with " + NeitherPrefix() +
                       ": the next version's setup will not remove this driver");
    if (!SambaCarries(ppd.name))
        AddProblem(result, facts.problems, false, ppd.file, "samba-refuses",
                   "a Samba print server cannot be given the name " + Quoted(ppd.name) +
                       " (a : ; \" ' \\, a control byte, the word NULL, a byte Windows-1252 "
                       "leaves undefined, more than 255 bytes): there the setup fails with \"The "
                       "parameter is incorrect.\"; Windows takes it");
}

// Names compare as the spooler keys drivers (platform/posix/spooler/windows_name.h). The last PPD in the
// setup's order registers last and replaces the others.
void CheckDuplicates(FolderCheck& result, const std::vector<CheckedPpd>& ppds,
                     std::vector<PpdFacts>& facts)
{
    for (size_t i = 0; i < ppds.size(); i++) {
        if (!ppds[i].hasName)
            continue;
        size_t winner = i;
        for (size_t j = i + 1; j < ppds.size(); j++) {
            if (ppds[j].hasName &&
                CompareWindowsNames(ppds[i].name, ppds[j].name, result.codePage) == 0)
                winner = j;
        }
        if (winner == i)
            continue;
        AddProblem(result, facts[i].problems, false, ppds[i].file, "duplicate-name",
                   "same name as " + ppds[winner].file + " (" + Quoted(ppds[winner].name) +
                       "), " + WindowsNameRule(result.codePage) + ": that file comes later "
                       "and its driver replaces this one's " + Quoted(ppds[i].name));
    }
}

// Two names the setup copies that differ only as the file system ignores: no Windows folder
// holds both, and on a Samba server's [print$] the second copy overwrites the first, so that
// two drivers end up with one PPD. names are the names of the copied files in the setup's
// order (a name both passes copy is one file, not two); the later of two carries the error.
void CheckSameFileNames(FolderCheck& result, const std::string& prefix,
                        const std::vector<std::string>& names)
{
    for (size_t j = 0; j < names.size(); j++) {
        for (size_t i = 0; i < j; i++) {
            if (names[i] == names[j] ||
                CompareWindowsNames(names[i], names[j], result.codePage) != 0)
                continue;
            AddProblem(result, result.problems, true, prefix + names[j], "same-file-name",
                       "same file name as " + prefix + names[i] + ", " +
                           WindowsNameRule(result.codePage) + ": no Windows folder holds both, "
                           "and on a Samba server one copy overwrites the other, so one model "
                           "is registered with the other's PPD");
            break;
        }
    }
}

// The problem of a search the setup makes that fails: the setup shows the system's text and
// stops there.
void SearchFailed(FolderCheck& result, const std::string& folder, const char* mask, DWORD code,
                  const char* before)
{
    AddProblem(result, result.problems, true, folder, "unreadable",
               std::string("the folder cannot be searched for ") + mask + ": the setup shows " +
                   SystemText(code) + " and \"Setup failed!\"" + before);
}

} // namespace

FolderCheck CheckDriverFolder(const std::string& folder, int codePage)
{
    FolderCheck result;
    result.codePage = codePage;
    std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";

    // The setup finds its folder by its own real path, and no Windows path holds a backslash: it
    // stops at its start. Searched through the path as given, a backslash would be taken for a
    // separator and lead to another folder.
    char* real = realpath(folder.c_str(), NULL);
    std::string searchPrefix = real != NULL ? std::string(real) + "/" : prefix;
    free(real);
    if (searchPrefix.find('\\') != std::string::npos) {
        AddProblem(result, result.problems, true, folder, "invalid-name",
                   "the folder's real path " + searchPrefix + " holds a backslash, which no "
                   "Windows path can: the setup stops at its start with " +
                       SystemText(ERROR_INVALID_NAME) + " and \"Setup failed!\"");
        return result;
    }

    // The driver files: each is copied, so each must fit and be readable.
    std::vector<std::string> driverNames, ppdNames;
    DWORD searchError = SearchFiles(searchPrefix, kDriverFilePattern, driverNames);
    if (searchError != 0) {
        SearchFailed(result, folder, kDriverFilePattern, searchError, "; it copies nothing");
        return result;
    }
    for (const std::string& name : driverNames) {
        std::string path = prefix + NameOnDisk(searchPrefix, name);
        result.driverFiles.push_back(path);
        std::string message;
        if (TooLongForDriverDirectory(name, message))
            AddProblem(result, result.problems, true, path, "path-too-long", message);
        if (!CheckCopiedFile(result, result.problems, path, name))
            continue;
        errno = 0;
        if (FILE* file = fopen(path.c_str(), "rb"))
            fclose(file);
        else
            AddProblem(result, result.problems, true, path, "unreadable",
                       std::string("cannot be read: ") + strerror(errno) +
                           "; the setup stops when it copies it");
    }
    for (const char* required : kRequiredDriverFiles) {
        bool present = false;
        for (const std::string& name : driverNames)
            present = present || CompareNoCase(name.c_str(), required) == 0;
        if (!present)
            AddProblem(result, result.problems, true, prefix + required, "no-driver-file",
                       std::string("missing: every driver is registered with ") + required +
                           ", so the setup copies the files and then fails at the first "
                           "registration");
    }

    searchError = SearchFiles(searchPrefix, kPpdPattern, ppdNames);
    if (searchError != 0) {
        SearchFailed(result, folder, kPpdPattern, searchError, " after it copied the driver files");
        return result;
    }
    std::vector<PpdFacts> facts;
    for (const std::string& name : ppdNames) {
        CheckedPpd ppd;
        ppd.file = prefix + NameOnDisk(searchPrefix, name);
        PpdFacts fact;
        std::string message;
        if (TooLongForDriverDirectory(name, message)) {
            AddProblem(result, fact.problems, true, ppd.file, "path-too-long", message);
            fact.stopsRun = true;
        }
        if (CheckCopiedFile(result, fact.problems, ppd.file, name)) {
            ReadName(result, ppd, fact);
            CheckContent(result, ppd, fact);
            CheckName(result, ppd, fact);
        } else {
            fact.stopsRun = true;
        }
        result.ppds.push_back(ppd);
        facts.push_back(fact);
    }
    if (result.ppds.empty())
        AddProblem(result, result.problems, true, folder, "no-ppd",
                   std::string("no ") + kPpdPattern + " file: the setup copies the driver files, "
                   "then stops and registers no driver");

    CheckDuplicates(result, result.ppds, facts);
    const std::string* stopper = NULL;
    for (size_t i = 0; i < result.ppds.size(); i++) {
        if (stopper != NULL)
            AddProblem(result, facts[i].problems, false, result.ppds[i].file, "unreached",
                       "never reached: the setup stops at " + *stopper + " before this file");
        else if (facts[i].stopsRun)
            stopper = &result.ppds[i].file;
        result.problems.insert(result.problems.end(), facts[i].problems.begin(),
                               facts[i].problems.end());
    }

    std::vector<std::string> copied = driverNames;
    for (const std::string& name : ppdNames)
        if (std::find(driverNames.begin(), driverNames.end(), name) == driverNames.end())
            copied.push_back(name);
    CheckSameFileNames(result, prefix, copied);
    return result;
}

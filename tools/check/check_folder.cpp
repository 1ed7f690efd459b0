// The folder as the setup sees it on Windows. The searches are the stand-in's FindFirstFileA and
// FindNextFileA, with the names as Windows receives them from the zip and in NTFS's order
// (tools/check_search.h), so matching and order are the setup's own; every name comes from the
// program's ReadPpdNickName and every length test from its JoinPath. What is added here is only
// what the setup never looks at: whether a later PPD takes an earlier one's name, or a file an
// earlier one's file name, as Windows compares names (platform/posix/support/windows_name.h);
// whether a name can be removed again, or carried to a Samba server; whether the reader had to
// cut it; whether a name the setup copies is a file at all.
#include "tools/check/check_folder.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>

#include "drivers/driver_set.h"
#include "drivers/drivers.h"
#include "drivers/path_join.h"
#include "platform/platform.h"
#include "platform/posix/spooler/samba/samba_names.h"
#include "platform/posix/support/windows_name.h"
#include "tools/check/captured_box.h"
#include "tools/check/check_disk.h"
#include "tools/check/check_search.h"
#include "tools/check/windows_file_name.h"

const char kStandardDriverDirectory[] = "C:\\Windows\\System32\\spool\\DRIVERS\\x64\\";

namespace {

const char* const kRequiredDriverFiles[] = {kDriverFileName, kConfigFileName};
const char kPpdHeader[] = "*PPD-Adobe:";
const std::string kKeyword = kNickNameKeyword;
// The setup's last box after any failure.
const char kSetupFailed[] = "\"Setup failed!\"";
const std::string kStopsAlone = std::string("the setup stops here and says only ") + kSetupFailed;

// The removal's prefixes as the problem names them: "neither \"A\" nor \"B\"" for the list A, B.
std::string NeitherPrefix()
{
    std::string text;
    for (const char* const* prefix = kOldDriverPrefixes; *prefix != NULL; prefix++)
        text += std::string(text.empty() ? "neither" : " nor") + " \"" + *prefix + "\"";
    return text;
}

// A Windows code as the setup's box shows it: the system's text and the number.
std::string SystemText(DWORD code)
{
    const char* text = SystemErrorTextOf(code);
    return "\"" + std::string(text != NULL ? text : "") + "\" (" + std::to_string(code) + ")";
}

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
                                   IsNickNameLine(lineStart.c_str());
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

// The offset of the first byte that is not printable ASCII, or npos. With controlsOnly, of the
// first control byte (below 0x20, or 0x7F) alone.
size_t FirstNonAsciiByte(const std::string& name, bool controlsOnly)
{
    for (size_t i = 0; i < name.size(); i++) {
        unsigned char byte = (unsigned char)name[i];
        if (byte < 0x20 || byte == 0x7F || (byte > 0x7F && !controlsOnly))
            return i;
    }
    return std::string::npos;
}

// Whether the name's bytes are UTF-8 with a character beyond ASCII: a PPD saved as UTF-8, whose
// bytes Windows reads in the ANSI code page all the same.
bool IsUtf8BeyondAscii(const std::string& name)
{
    std::u16string unicode;
    return Utf8ToUtf16(name, unicode) && unicode.size() < name.size();
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// A name in the code page (a driver name, or a file name as the search hands it out) quoted for
// a message, which is UTF-8: as Windows shows the name.
std::string QuotedAnsi(const FolderCheck& result, const std::string& name)
{
    return Quoted(AnsiToUtf8(name, result.codePage));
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

// Files a problem under into (the folder's list or a PPD's own) and counts it; other is the
// second file of a pair.
void AddProblem(FolderCheck& result, std::vector<Problem>& into, bool isError,
                const std::string& file, const char* code, const std::string& message,
                const std::string& other = std::string())
{
    into.push_back(Problem{isError ? "error" : "warning", file, code, message, other});
    (isError ? result.errors : result.warnings)++;
}

// The folder's files the setup may copy, by the key of their names: what a name handed back to
// CopyFileA opens, letter case ignored as Windows ignores it.
typedef std::unordered_map<std::u16string, const FoundFile*> FilesByKey;

// The error of a name the search hands out as Windows' best fit rather than as itself, or
// false when it is handed out as itself. Every such name is an error: handed back, the name is
// read as the code page spells it, so it opens the file of that spelling, another or none, never
// this one. stops is set where the setup stops at it; other names the file it copies instead.
bool BestFitError(const FolderCheck& result, const FoundFile& found, const FilesByKey& files,
                  bool& stops, std::string& message, const FoundFile*& other)
{
    const std::string& name = found.delivered;
    if (found.spelled || std::count(found.onDisk.begin(), found.onDisk.end(), '\\') > 0)
        return false;
    const std::string handed = "the setup's search hands it out as " + QuotedAnsi(result, name);
    const std::string fitted = handed + ", Windows' best fit for a character code page " +
                               std::to_string(result.codePage) + " cannot spell";
    const char* wildcard = strpbrk(name.c_str(), "\"<>|?*");
    std::string device = WindowsDeviceName(AnsiToUtf8(name, result.codePage));
    auto twin = files.find(WindowsNameKey(name, result.codePage));
    stops = true;
    if (found.unfitted) {
        message = "the file name holds a character code page " + std::to_string(result.codePage) +
                  " cannot spell, which Windows has no best fit for: " + handed +
                  ", and its copy fails with " + SystemText(ERROR_INVALID_NAME) + " and " +
                  kSetupFailed;
    } else if (!IsNameAlone(name.c_str())) {
        message = fitted + ", a path, not a name: the setup refuses it with " +
                  SystemText(ERROR_INVALID_NAME) + " and " + kSetupFailed +
                  " before it copies anything of that name";
    } else if (wildcard != NULL) {
        message = fitted + ", which holds '" + std::string(1, *wildcard) + "', as no Windows "
                  "file name can: its copy fails with " + SystemText(ERROR_INVALID_NAME) +
                  " and " + kSetupFailed;
    } else if (!device.empty()) {
        message = fitted + ", the name of the device " + device + ": its copy opens the device, "
                  "not this file, and the setup stops there";
    } else if (twin != files.end() && twin->second != &found) {
        stops = false;
        other = twin->second;
        message = fitted + ", the name of " + twin->second->onDisk + ": the setup copies that "
                  "file in this one's place (a PPD's model registered again), and never this "
                  "file";
    } else {
        message = fitted + ", which no file of the folder is named: its copy fails with " +
                  SystemText(ERROR_FILE_NOT_FOUND) + " and " + kSetupFailed;
    }
    return true;
}

// Files the problems of a name the setup copies, whatever kind of file it is. Returns whether
// the file may be read (it is a file); sets stops where the setup stops at its name.
bool CheckCopiedFile(FolderCheck& result, std::vector<Problem>& into, const std::string& prefix,
                     const FoundFile& found, const FilesByKey& files, bool& stops)
{
    const std::string path = prefix + found.onDisk;
    const std::string& name = found.delivered;
    std::string message;
    const FoundFile* other = NULL;
    stops = false;
    if (BestFitError(result, found, files, stops, message, other)) {
        AddProblem(result, into, true, path, "invalid-name", message,
                   other != NULL ? prefix + other->onDisk : std::string());
        return InspectFile(path).notAFile == NULL;
    }
    // The setup's own rule refuses a separator or a ':' in a found name.
    if (strpbrk(name.c_str(), "?*") != NULL || !IsNameAlone(name.c_str())) {
        AddProblem(result, into, true, path, "invalid-name",
                   "the file name holds a backslash, ':', '?' or '*', which no Windows file name "
                   "can (the search hands a backslash out as '?'): the setup stops at it with " +
                       SystemText(ERROR_INVALID_NAME) + " and " + kSetupFailed);
        stops = true;
        return false; // a name of this disk alone, which the program's own calls cannot open
    }
    FileNature nature = InspectFile(path);
    if (nature.notAFile != NULL) {
        AddProblem(result, into, true, path, "not-a-file",
                   std::string("not a file but ") + nature.notAFile +
                       (nature.link ? ", reached through a symbolic link" : "") +
                       ": no Windows folder can hold one, and the setup's copy of it waits for "
                       "ever or never ends");
        stops = true;
        return false;
    }
    if (nature.link && nature.leadsSomewhere)
        AddProblem(result, into, false, path, "link",
                   "a symbolic link (to " + nature.target + "): the setup copies the file it "
                   "leads to, but the package command refuses a link");
    // A name made outside Windows that no Windows folder holds: the zip's file is left out or
    // renamed on the way, and the setup goes on without it.
    std::string cannotHold = WhyWindowsCannotHold(found.onDisk);
    if (!cannotHold.empty()) {
        AddProblem(result, into, true, path, "invalid-name",
                   cannotHold + ": unpacked there, the file is left out or renamed, so the setup "
                   "never copies it by this name");
        return true;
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
    bool stopsWithoutDriverOnly = false; // it stops the run where a driver file is missing only
};

// Reads the PPD's name with the program's reader, exactly as the setup does for each PPD: the
// name buffer starts empty, and a read error's box becomes the file's problem.
void ReadName(FolderCheck& result, CheckedPpd& ppd, PpdFacts& facts)
{
    NickNameBuffer nickName = "";
    ForgetBoxes();
    int found = ReadPpdNickName(PathForProgram(ppd.file).c_str(), nickName);
    std::string boxText;
    if (LastBoxText(boxText)) {
        AddProblem(result, facts.problems, true, ppd.file, "unreadable",
                   "cannot be read: " + AnsiToUtf8(boxText, result.codePage));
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
    bool utf8 = IsUtf8BeyondAscii(ppd.name);
    if (utf8)
        AddProblem(result, facts.problems, false, ppd.file, "utf8-name",
                   "saved as UTF-8: Windows will register " + QuotedAnsi(result, ppd.name) +
                       ", its bytes read in code page " + std::to_string(result.codePage) +
                       ", not " + Quoted(ppd.name) + "; save the PPD in the code page");
    size_t odd = FirstNonAsciiByte(ppd.name, utf8);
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
                   "the name " + QuotedAnsi(result, ppd.name) + " begins with " + NeitherPrefix() +
                       ": the next version's setup will not remove this driver");
    if (!SambaCarries(ppd.name))
        AddProblem(result, facts.problems, false, ppd.file, "samba-refuses",
                   "a Samba print server cannot be given the name " + QuotedAnsi(result, ppd.name) +
                       " (a : ; \" ' \\, a control byte, the word NULL, a byte Windows-1252 "
                       "leaves undefined, more than 255 bytes): there the setup fails with \"The "
                       "parameter is incorrect.\"; Windows takes it");
}

// Driver names compare as the spooler keys drivers (platform/posix/support/windows_name.h). The
// last PPD in the setup's order registers last and replaces the others: each earlier one loses
// its model, an error.
void CheckDuplicates(FolderCheck& result, const std::vector<CheckedPpd>& ppds,
                     std::vector<PpdFacts>& facts)
{
    std::unordered_map<std::u16string, size_t> last;
    for (size_t i = 0; i < ppds.size(); i++)
        if (ppds[i].hasName)
            last[WindowsNameKey(ppds[i].name, result.codePage)] = i;
    for (size_t i = 0; i < ppds.size(); i++) {
        if (!ppds[i].hasName)
            continue;
        size_t winner = last[WindowsNameKey(ppds[i].name, result.codePage)];
        if (winner == i)
            continue;
        AddProblem(result, facts[i].problems, true, ppds[i].file, "duplicate-name",
                   "same name as " + ppds[winner].file + " (" + QuotedAnsi(result, ppds[winner].name) +
                       "), " + WindowsNameRule(result.codePage) + ": that file comes later "
                       "and its driver replaces this one's " + QuotedAnsi(result, ppds[i].name) +
                       ", so this model is lost",
                   ppds[winner].file);
    }
}

// Two names the setup copies that differ only as NTFS ignores: no Windows folder holds both (the
// zip's second one replaces the first when it is unpacked), and on a Samba server's [print$] the
// second copy overwrites the first, so that two drivers end up with one PPD. files are the
// copied files in the setup's order (a name both passes copy is one file, not two); the later
// of two carries the error and names the first.
void CheckSameFileNames(FolderCheck& result, const std::string& prefix,
                        const std::vector<const FoundFile*>& files)
{
    std::unordered_map<std::u16string, const FoundFile*> first;
    for (const FoundFile* file : files) {
        auto taken = first.emplace(file->key, file);
        if (taken.second)
            continue;
        const std::string& earlier = prefix + taken.first->second->onDisk;
        AddProblem(result, result.problems, true, prefix + file->onDisk, "same-file-name",
                   "same file name as " + earlier + ", " + WindowsNameRule(result.codePage) +
                       ": no Windows folder holds both (unpacking the zip keeps one), and on a "
                       "Samba server one copy overwrites the other, so one model is registered "
                       "with the other's PPD",
                   earlier);
    }
}

// The problem of a search the setup makes that fails: the setup shows the system's text and
// stops there.
void SearchFailed(FolderCheck& result, const std::string& folder, const char* mask, DWORD code,
                  const char* before)
{
    AddProblem(result, result.problems, true, folder, "unreadable",
               std::string("the folder cannot be searched for ") + mask + ": the setup shows " +
                   SystemText(code) + " and " + kSetupFailed + before);
}

} // namespace

FolderCheck CheckDriverFolder(const std::string& folder, int codePage)
{
    FolderCheck result;
    result.codePage = codePage;
    bool ended = !folder.empty() && (folder.back() == '/' || folder.back() == kFolderSeparator);
    std::string prefix = folder.empty() || ended ? folder : folder + kFolderSeparator;

    // The setup finds its folder by its own real path, and no Windows path holds a backslash: it
    // stops at its start. Searched through the path as given, a backslash would be taken for a
    // separator and lead to another folder. (On Windows the backslash is the separator itself.)
    std::string searchPrefix = FolderForSearch(folder);
    if (kFolderSeparator != '\\' && searchPrefix.find('\\') != std::string::npos) {
        AddProblem(result, result.problems, true, folder, "invalid-name",
                   "the folder's real path " + searchPrefix + " holds a backslash, which no "
                   "Windows path can: the setup stops at its start with " +
                       SystemText(ERROR_INVALID_NAME) + " and " + kSetupFailed);
        return result;
    }
    // A folder made outside Windows comes out of its zip under its own name (the package
    // command names its zip after it too). A folder Windows shows holds a name it can hold.
    if (kFolderSeparator != '\\') {
        std::string name = searchPrefix.substr(0, searchPrefix.find_last_not_of('/') + 1);
        name = name.substr(name.find_last_of('/') + 1);
        std::string cannotHold = name.empty() ? std::string() : WhyWindowsCannotHold(name);
        if (!cannotHold.empty())
            AddProblem(result, result.problems, true, folder, "invalid-name",
                       "the folder's name: " + cannotHold + ": no Windows folder takes it as "
                       "it is, so the folder is renamed or lost when its zip is unpacked");
    }

    // The driver files: each is copied, so each must fit and be readable. The setup copies them
    // all before it looks at a PPD, and stops at the first it cannot copy.
    std::vector<FoundFile> driverFiles, ppdFiles;
    DWORD searchError = SearchAsWindows(searchPrefix, kDriverFilePattern, codePage, driverFiles);
    if (searchError != 0) {
        SearchFailed(result, folder, kDriverFilePattern, searchError, "; it copies nothing");
        return result;
    }
    // Both searches before the first copy is judged: a name handed out as its best fit may
    // name a file that only the other search finds.
    DWORD ppdSearchError = SearchAsWindows(searchPrefix, kPpdPattern, codePage, ppdFiles);
    FilesByKey files;
    for (const std::vector<FoundFile>* list : {&driverFiles, &ppdFiles})
        for (const FoundFile& found : *list)
            files.emplace(found.key, &found);
    std::string stopper; // the file the setup stops at, once known
    for (const FoundFile& found : driverFiles) {
        std::string path = prefix + found.onDisk;
        result.driverFiles.push_back(path);
        std::string message;
        bool stops = false;
        if (TooLongForDriverDirectory(found.delivered, message)) {
            AddProblem(result, result.problems, true, path, "path-too-long", message);
            stops = true;
        }
        bool stopsAtName = false;
        if (!CheckCopiedFile(result, result.problems, prefix, found, files, stopsAtName) ||
            stopsAtName) {
            stops = true;
        } else {
            std::string why;
            if (!CanBeRead(path, why)) {
                AddProblem(result, result.problems, true, path, "unreadable",
                           "cannot be read: " + why + "; the setup stops when it copies it");
                stops = true;
            }
        }
        if (stops && stopper.empty())
            stopper = path;
    }
    bool registers = true;
    for (const char* required : kRequiredDriverFiles) {
        bool present = false;
        for (const FoundFile& found : driverFiles)
            present = present || CompareWindowsNames(found.delivered, required,
                                                     result.codePage) == 0;
        if (!present) {
            AddProblem(result, result.problems, true, prefix + required, "no-driver-file",
                       std::string("missing: every driver is registered with ") + required +
                           ", so the setup registers each driver with the " + required +
                           " already in the machine's driver directory, an older one, not this "
                           "folder's; on a machine without one it copies the files and then "
                           "fails at the first registration");
            registers = false;
        }
    }

    if (ppdSearchError != 0) {
        SearchFailed(result, folder, kPpdPattern, ppdSearchError,
                     " after it copied the driver files");
        return result;
    }
    std::vector<PpdFacts> facts;
    for (const FoundFile& found : ppdFiles) {
        CheckedPpd ppd;
        ppd.file = prefix + found.onDisk;
        PpdFacts fact;
        std::string message;
        if (TooLongForDriverDirectory(found.delivered, message)) {
            AddProblem(result, fact.problems, true, ppd.file, "path-too-long", message);
            fact.stopsRun = true;
        }
        bool stopsAtName = false;
        // A PPD the setup stops at is still read, so that the report names its model.
        if (CheckCopiedFile(result, fact.problems, prefix, found, files, stopsAtName)) {
            ReadName(result, ppd, fact);
            CheckContent(result, ppd, fact);
            CheckName(result, ppd, fact);
        }
        if (stopsAtName)
            fact.stopsRun = true;
        // Without both driver files the first registration fails on a machine that has no
        // such file of its own: there the setup stops at the first PPD it would register.
        if (ppd.hasName && !registers && !fact.stopsRun)
            fact.stopsRun = fact.stopsWithoutDriverOnly = true;
        result.ppds.push_back(ppd);
        facts.push_back(fact);
    }
    if (result.ppds.empty())
        AddProblem(result, result.problems, true, folder, "no-ppd",
                   std::string("no ") + kPpdPattern + " file: the setup copies the driver files, "
                   "then stops and registers no driver");

    CheckDuplicates(result, result.ppds, facts);
    std::string where; // where the stop happens, when not everywhere
    for (size_t i = 0; i < result.ppds.size(); i++) {
        if (!stopper.empty())
            AddProblem(result, facts[i].problems, false, result.ppds[i].file, "unreached",
                       "never reached: the setup stops at " + stopper + " before this file" +
                           where);
        else if (facts[i].stopsRun) {
            stopper = result.ppds[i].file;
            if (facts[i].stopsWithoutDriverOnly)
                where = ", on a machine without the missing driver file";
        }
        result.problems.insert(result.problems.end(), facts[i].problems.begin(),
                               facts[i].problems.end());
    }

    std::vector<const FoundFile*> copied;
    std::unordered_map<std::string, bool> isDriverFile;
    for (const FoundFile& found : driverFiles) {
        copied.push_back(&found);
        isDriverFile[found.onDisk] = true;
    }
    for (const FoundFile& found : ppdFiles)
        if (isDriverFile.count(found.onDisk) == 0)
            copied.push_back(&found);
    CheckSameFileNames(result, prefix, copied);
    return result;
}

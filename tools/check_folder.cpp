// The folder as the setup sees it. The searches are the stand-in's FindFirstFileA and
// FindNextFileA, so order and matching are the setup's own; every name comes from the program's
// ReadPpdNickName and every length test from its JoinPath. What is added here is only what the
// setup never looks at: whether a later PPD takes an earlier one's name, whether a name can be
// removed again, whether the reader had to cut it.
#include "tools/check_folder.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>

#include "drivers/drivers.h"
#include "drivers/path_join.h"
#include "platform/platform.h"
#include "setup/no_case.h"
#include "tools/captured_box.h"

const char kStandardDriverDirectory[] = "C:\\Windows\\System32\\spool\\DRIVERS\\x64\\";

namespace {

const char* const kRequiredDriverFiles[] = {"PSCRIPT.DLL", "PSCRPTUI.DLL"};
const char kPpdHeader[] = "*PPD-Adobe:";
const char kKeyword[] = "*NickName";
const char kStopsAlone[] = "the setup stops here and says only \"Setup failed!\"";

// The files (folders are passed over, as the setup does) that a search for mask in folder
// delivers, in the order it delivers them.
std::vector<std::string> SearchFiles(const std::string& folder, const char* mask)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + mask).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        entry.cFileName[MAX_PATH - 1] = '\0';
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(entry.cFileName);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return names;
}

bool ReadWholeFile(const std::string& path, std::string& content)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// The value the author wrote on the first line that begins with the keyword: from its first
// double quote to the next one or the line's end, however long the line.
bool WrittenNickName(const std::string& content, std::string& value)
{
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(start, end - start);
        if (CompareNoCaseN(line.c_str(), kKeyword, sizeof kKeyword - 1) == 0) {
            size_t open = line.find('"');
            if (open == std::string::npos)
                return false;
            size_t close = line.find('"', open + 1);
            value = line.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                     : close - open - 1);
            return true;
        }
        start = end + 1;
    }
    return false;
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
                   std::string("no *NickName line: ") + kStopsAlone);
        facts.stopsRun = true;
    } else if (nickName[0] == '\0') {
        AddProblem(result, facts.problems, true, ppd.file, "no-name",
                   std::string("the *NickName line yields no name (it needs *NickName: in this "
                               "letter case, then a value in double quotes that is not "
                               "empty): ") + kStopsAlone);
        facts.stopsRun = true;
    } else {
        ppd.hasName = true;
        ppd.name = nickName;
    }
}

// The file's own content: whether it is a PPD at all, and whether the reader cut its name.
void CheckContent(FolderCheck& result, const CheckedPpd& ppd, PpdFacts& facts)
{
    std::string content;
    if (!ReadWholeFile(ppd.file, content))
        return; // the reader has already said why
    if (content.compare(0, sizeof kPpdHeader - 1, kPpdHeader) != 0)
        AddProblem(result, facts.problems, false, ppd.file, "not-a-ppd",
                   "not a PPD (its first line does not begin with *PPD-Adobe:), yet the setup "
                   "installs it as one");
    std::string written;
    if (ppd.hasName && WrittenNickName(content, written) && written.size() > ppd.name.size() &&
        written.compare(0, ppd.name.size(), ppd.name) == 0)
        AddProblem(result, facts.problems, false, ppd.file, "name-cut",
                   "the *NickName line is longer than the 255 bytes the setup reads of a line: "
                   "the driver is named after the first " + std::to_string(ppd.name.size()) +
                   " of the name's " + std::to_string(written.size()) + " characters");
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
                   "the name " + Quoted(ppd.name) + " begins with neither \"Kaldoran\" nor "
                   "\"TAVIMOR\": the next version's setup will not remove this driver");
}

// Names compare as the spooler keys drivers, A-Z folded only. The last PPD in the setup's order
// registers last and replaces the others.
void CheckDuplicates(FolderCheck& result, const std::vector<CheckedPpd>& ppds,
                     std::vector<PpdFacts>& facts)
{
    for (size_t i = 0; i < ppds.size(); i++) {
        if (!ppds[i].hasName)
            continue;
        size_t winner = i;
        for (size_t j = i + 1; j < ppds.size(); j++) {
            if (ppds[j].hasName && CompareNoCase(ppds[i].name.c_str(), ppds[j].name.c_str()) == 0)
                winner = j;
        }
        if (winner == i)
            continue;
        AddProblem(result, facts[i].problems, false, ppds[i].file, "duplicate-name",
                   "same name as " + ppds[winner].file + " (" + Quoted(ppds[winner].name) +
                       "), letter case ignored: that file comes later and its driver replaces "
                       "this one's " + Quoted(ppds[i].name));
    }
}

} // namespace

FolderCheck CheckDriverFolder(const std::string& folder)
{
    FolderCheck result;
    std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";

    // The driver files: each is copied, so each must fit and be readable.
    for (const std::string& name : SearchFiles(prefix, "PS*.*")) {
        std::string path = prefix + name;
        result.driverFiles.push_back(path);
        std::string message;
        if (TooLongForDriverDirectory(name, message))
            AddProblem(result, result.problems, true, path, "path-too-long", message);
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
        for (const std::string& path : result.driverFiles)
            present = present || CompareNoCase(path.c_str() + prefix.size(), required) == 0;
        if (!present)
            AddProblem(result, result.problems, true, prefix + required, "no-driver-file",
                       std::string("missing: every driver is registered with ") + required +
                           ", so the setup copies the files and then fails at the first "
                           "registration");
    }

    std::vector<PpdFacts> facts;
    for (const std::string& name : SearchFiles(prefix, "*.PPD")) {
        CheckedPpd ppd;
        ppd.file = prefix + name;
        PpdFacts fact;
        std::string message;
        if (TooLongForDriverDirectory(name, message)) {
            AddProblem(result, fact.problems, true, ppd.file, "path-too-long", message);
            fact.stopsRun = true;
        }
        ReadName(result, ppd, fact);
        CheckContent(result, ppd, fact);
        CheckName(result, ppd, fact);
        result.ppds.push_back(ppd);
        facts.push_back(fact);
    }
    if (result.ppds.empty())
        AddProblem(result, result.problems, true, folder, "no-ppd",
                   "no *.PPD file: the setup copies the driver files, then stops and registers "
                   "no driver");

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
    return result;
}

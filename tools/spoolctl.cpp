// spoolctl: the stand-in machine's spooler administration, over the same spooler the program's
// AddPrinterDriverA and DeletePrinterDriverA use (WINSHIM_ROOT selects the machine; with
// WINSHIM_SPOOLER=samba, the Samba print server, where `busy` is not offered and `add` needs
// the driver's files in the driver directory). The commands are in kHelp below.
//
// Exit status: 0 done; 1 the operation failed, with the system's text and, where the stand-in
// knows it, the native cause on one line of stderr; 2 the command line is wrong, with the usage
// on stderr. The names it handles are data: `--` ends the options, so that a driver called
// `-x` can be added and deleted like any other.
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/posix/errors.h"
#include "platform/posix/escape_text.h"
#include "platform/posix/machine.h"
#include "platform/posix/spooler/spooler_backend.h"
#include "platform/posix/spooler/store/spooler_store.h"
#include "platform/posix/trace.h"

namespace {

const char kUsage[] =
    "usage: spoolctl list\n"
    "       spoolctl add [--version N] [--driver PATH] [--data PATH] [--config PATH] [--] NAME\n"
    "       spoolctl import < NAMES\n"
    "       spoolctl delete [--] NAME\n"
    "       spoolctl busy [--] NAME\n"
    "       spoolctl dir\n"
    "       spoolctl help\n";

const char kHelp[] =
    "\n"
    "The stand-in machine's spooler (WINSHIM_ROOT; WINSHIM_SPOOLER=samba for the Samba server).\n"
    "\n"
    "  list     the drivers, in the order EnumPrinterDriversA gives them: on a terminal a table\n"
    "           that fits its width; otherwise one line each, NAME TAB VERSION TAB DRIVERPATH\n"
    "           TAB DATAFILE TAB CONFIGFILE, with \\ CR LF TAB written as \\\\ \\r \\n \\t\n"
    "  add      registers a driver without checking its files, for preparing a machine\n"
    "           (version 3 and empty paths unless given; a value may also follow a '=')\n"
    "  import   registers each line of stdin as a driver name, as add NAME does\n"
    "  delete   as DeletePrinterDriverA: an unknown driver or one a printer uses is refused\n"
    "  busy     a printer now uses the driver, so deleting it is refused (not on Samba)\n"
    "  dir      prints the driver directory\n"
    "\n"
    "-- ends the options: `spoolctl delete -- -x` deletes the driver -x.\n"
    "Exit status: 0 done, 1 the operation failed (the system's text and its cause on\n"
    "stderr), 2 a wrong command line.\n";

const int kUsageError = 2;

int UsageError(const std::string& message)
{
    fprintf(stderr, "spoolctl: %s\n%s", message.c_str(), kUsage);
    return kUsageError;
}

int Help()
{
    printf("%s%s", kUsage, kHelp);
    return fflush(stdout) == 0 ? 0 : 1;
}

int Fail(const std::string& message)
{
    fprintf(stderr, "spoolctl: %s\n", message.c_str());
    return 1;
}

// The failure as the program would see it (the system's text of code) and, when the stand-in
// gave a cause for this code, what the system, SQLite or the server said: one line, escaped as
// the list is, since a path or a server's answer may hold a line end.
int FailWithCode(const std::string& what, DWORD code, const std::string& cause = std::string())
{
    const char* text = SystemErrorText(code);
    std::string reason = text ? text : "error " + std::to_string(code);
    std::string message = what.empty() ? reason : what + ": " + reason;
    if (!cause.empty())
        message += " Cause: " + cause;
    return Fail(EscapeText(message));
}

// The cause the stand-in traced for the failure just returned with code; empty when it traced
// none, or one of an earlier call.
std::string TracedCauseOf(DWORD code)
{
    const TracedCause& last = LastCause();
    if (last.operation.empty() || last.code != code)
        return std::string();
    return last.path + ": " + last.cause;
}

int FailOperation(const std::string& what, DWORD code)
{
    return FailWithCode(what, code, TracedCauseOf(code));
}

// ---- the list on a terminal ---------------------------------------------------------------

// A cell as a terminal shows it: every byte outside printable ASCII as \xNN and a backslash
// doubled. A name is bytes of a Windows code page, not of the terminal's encoding, and a
// control byte in one must not steer the terminal. One byte is one column.
std::string Visible(const std::string& text)
{
    return HexEscape(text, true);
}

// COLUMNS when it is a number, else the terminal's own width, else 80.
size_t TerminalWidth()
{
    const char* columns = getenv("COLUMNS");
    if (columns != NULL && columns[0] != '\0' && strspn(columns, "0123456789") == strlen(columns)) {
        long width = strtol(columns, NULL, 10);
        if (width > 0 && width < 100000)
            return (size_t)width;
    }
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// Where a cut cell lost its part: an ellipsis where the terminal's encoding has one. While the
// table is laid out it stands as kCutByte, which no visible cell holds, so that a byte is a
// column until the line is printed.
const char kCutByte = '\x01';

std::string CutMarker()
{
    setlocale(LC_CTYPE, "");
    return strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ? std::string(1, kCutByte) : "...";
}

enum Column { kName, kVersion, kDriver, kData, kConfig, kColumns };

// Cuts text to at most width columns. A name keeps its start; a path keeps its end, where the
// file's name is. An escape of Visible's is kept whole or not at all, so that a cut "\xFC"
// never reads as another byte.
std::string Cut(const std::string& text, size_t width, bool keepEnd, const std::string& marker)
{
    if (text.size() <= width)
        return text;
    if (width <= marker.size())
        return marker.substr(0, width);
    size_t kept = width - marker.size();
    std::vector<size_t> starts; // where each character or escape begins
    for (size_t i = 0; i < text.size(); i += text[i] != '\\' ? 1 : text[i + 1] == 'x' ? 4 : 2)
        starts.push_back(i);
    starts.push_back(text.size());
    if (keepEnd) {
        size_t from = *std::lower_bound(starts.begin(), starts.end(), text.size() - kept);
        return marker + text.substr(from);
    }
    size_t to = *(std::upper_bound(starts.begin(), starts.end(), kept) - 1);
    return text.substr(0, to) + marker;
}

// One driver per line, the columns aligned and together no wider than the terminal: the widest
// of the name and path columns gives up a column at a time until the table fits, and a cell
// longer than its column is cut with a marker. A terminal too narrow even for that gets each
// line cut at its edge. Nothing ever wraps onto a second line.
void PrintTable(const std::vector<DriverRecord>& drivers)
{
    const char* const kHeaders[kColumns] = {"NAME", "VERSION", "DRIVER", "DATA", "CONFIG"};
    const size_t kGap = 2;
    const size_t kNarrowest = 8;
    std::vector<std::vector<std::string>> rows;
    rows.push_back(std::vector<std::string>(kHeaders, kHeaders + kColumns));
    for (const DriverRecord& driver : drivers)
        rows.push_back({Visible(driver.name), std::to_string(driver.version),
                        Visible(driver.driverPath), Visible(driver.dataFile),
                        Visible(driver.configFile)});

    size_t widths[kColumns] = {};
    for (const auto& row : rows)
        for (int c = 0; c < kColumns; c++)
            widths[c] = std::max(widths[c], row[c].size());
    size_t total = kGap * (kColumns - 1);
    for (size_t width : widths)
        total += width;
    size_t terminal = TerminalWidth();
    while (total > terminal) {
        int widest = -1;
        for (int c = 0; c < kColumns; c++)
            if (c != kVersion && widths[c] > kNarrowest &&
                (widest < 0 || widths[c] > widths[widest]))
                widest = c;
        if (widest < 0)
            break;
        widths[widest]--;
        total--;
    }

    std::string marker = CutMarker();
    for (const auto& row : rows) {
        std::string line;
        for (int c = 0; c < kColumns; c++) {
            std::string cell = Cut(row[c], widths[c], c != kName, marker);
            std::string pad(widths[c] - cell.size(), ' ');
            if (c > 0)
                line += std::string(kGap, ' ');
            line += c == kVersion ? pad + cell : cell + pad;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        line = Cut(line, terminal, false, marker);
        std::string shown;
        for (char byte : line)
            shown += byte == kCutByte ? std::string("\xe2\x80\xa6") : std::string(1, byte);
        printf("%s\n", shown.c_str());
    }
}

// ---- the commands ---------------------------------------------------------------------------

int List()
{
    std::vector<DriverRecord> drivers;
    DWORD error = SpoolerList(CurrentEnvironment(), drivers);
    if (error != ERROR_SUCCESS)
        return FailOperation("list", error);
    if (isatty(STDOUT_FILENO)) {
        PrintTable(drivers);
    } else {
        // For scripts: one line per driver, exactly as it has always been.
        for (const DriverRecord& driver : drivers)
            printf("%s\t%lu\t%s\t%s\t%s\n", EscapeText(driver.name).c_str(),
                   (unsigned long)driver.version, EscapeText(driver.driverPath).c_str(),
                   EscapeText(driver.dataFile).c_str(), EscapeText(driver.configFile).c_str());
    }
    return fflush(stdout) == 0 ? 0 : Fail("list: cannot write the list");
}

int Import()
{
    DriverRecord driver;
    driver.environment = CurrentEnvironment().name;
    driver.version = 3;
    char line[4096];
    while (fgets(line, sizeof line, stdin) != NULL) {
        size_t length = strcspn(line, "\r\n");
        if (line[length] == '\0' && !feof(stdin))
            return Fail("import: a line longer than " + std::to_string(sizeof line - 2));
        driver.name.assign(line, length);
        if (driver.name.empty())
            continue;
        ForgetLastCause();
        DWORD error = SpoolerAdd(driver);
        if (error != ERROR_SUCCESS)
            return FailOperation("import " + driver.name, error);
    }
    return ferror(stdin) ? Fail("import: cannot read stdin") : 0;
}

int Directory()
{
    std::string directory;
    DWORD failure = SpoolerDriverDirectory(CurrentEnvironment(), directory);
    if (failure != ERROR_SUCCESS)
        return FailOperation("dir", failure);
    int error = MakeFolders(directory);
    if (error != 0)
        return Fail("dir: " + EscapeText(directory) + ": " + ErrnoCause(error));
    printf("%s\n", directory.c_str());
    return fflush(stdout) == 0 ? 0 : 1;
}

// Marks a driver as used by a printer, in the store itself: Windows has no call for it.
int Busy(const std::string& name)
{
    if (SpoolerIsSamba())
        return Fail("busy: give a printer of the Samba server this driver instead");
    DWORD error;
    std::string cause;
    SpoolerStore* store = ProcessStore(error, &cause);
    if (store == nullptr)
        return FailWithCode("busy " + name, error, StorePath() + ": " + cause);
    error = store->MarkInUse(CurrentEnvironment().name, name);
    if (error == ERROR_SUCCESS)
        return 0;
    // An unknown driver is an answer of the store, not a failure of its own: no cause.
    cause.clear();
    if (error != ERROR_UNKNOWN_PRINTER_DRIVER)
        cause = StorePath() + ": " + store->Cause();
    return FailWithCode("busy " + name, error, cause);
}

// ---- the command line -----------------------------------------------------------------------

struct CommandLine {
    std::string command;
    std::vector<std::string> operands;
    bool help = false;
    // add's options
    DriverRecord driver;
};

// The value of add's --version: a number that fits a DWORD, in C's notation (9999, 0x270f).
bool ReadVersion(const std::string& value, DWORD& version)
{
    char* end = nullptr;
    unsigned long number = strtoul(value.c_str(), &end, 0);
    if (value.empty() || *end != '\0' || number > 0xffffffffUL)
        return false;
    version = (DWORD)number;
    return true;
}

// Reads the arguments after the command into line; empty, or what is wrong with them. An
// option's value is the next argument, or follows a '=' (--driver=-odd for a value that
// begins with '-'); an option without one is an error, never taken for the name.
std::string ReadArguments(int argc, char** argv, CommandLine& line)
{
    bool optionsEnded = false;
    for (int i = 2; i < argc; i++) {
        std::string argument = argv[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            line.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "-h" || argument == "--help") {
            line.help = true;
            continue;
        }
        std::string option = argument, value;
        std::string::size_type equals = argument.find('=');
        bool inlineValue = argument.compare(0, 2, "--") == 0 && equals != std::string::npos;
        if (inlineValue) {
            option = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        std::string* field = nullptr;
        if (line.command == "add") {
            if (option == "--driver")
                field = &line.driver.driverPath;
            else if (option == "--data")
                field = &line.driver.dataFile;
            else if (option == "--config")
                field = &line.driver.configFile;
        }
        bool isVersion = line.command == "add" && option == "--version";
        if (field == nullptr && !isVersion)
            return line.command + ": unknown option " + EscapeText(option) +
                   (line.command == "add" || line.command == "delete" || line.command == "busy"
                        ? " (a NAME that begins with '-' goes after --)"
                        : "");
        if (!inlineValue) {
            if (i + 1 >= argc || (argv[i + 1][0] == '-' && argv[i + 1][1] != '\0'))
                return line.command + ": " + option + " needs a value";
            value = argv[++i];
        }
        if (isVersion) {
            if (!ReadVersion(value, line.driver.version))
                return "add: --version needs a number, not \"" + EscapeText(value) + "\"";
        } else {
            *field = value;
        }
    }
    return std::string();
}

// Empty when command takes as many operands as it was given; otherwise what is wrong.
std::string CheckOperands(const CommandLine& line)
{
    bool named = line.command == "add" || line.command == "delete" || line.command == "busy";
    size_t wanted = named ? 1 : 0;
    if (line.operands.size() == wanted)
        return std::string();
    if (line.operands.size() < wanted)
        return line.command + ": a driver NAME is needed";
    return line.command + ": too many arguments, from \"" +
           EscapeText(line.operands[wanted]) + "\" on";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return UsageError("a command is needed");
    CommandLine line;
    line.command = argv[1];
    if (line.command == "help" || line.command == "--help" || line.command == "-h")
        return Help();
    const char* const kCommands[] = {"list", "add", "import", "delete", "busy", "dir"};
    bool known = false;
    for (const char* command : kCommands)
        known = known || line.command == command;
    if (!known)
        return UsageError("no command " + EscapeText(line.command));

    line.driver.environment = CurrentEnvironment().name;
    line.driver.version = 3;
    std::string wrong = ReadArguments(argc, argv, line);
    if (line.help)
        return Help();
    if (wrong.empty())
        wrong = CheckOperands(line);
    if (!wrong.empty())
        return UsageError(wrong);

    ForgetLastCause();
    if (line.command == "list")
        return List();
    if (line.command == "import")
        return Import();
    if (line.command == "dir")
        return Directory();
    const std::string& name = line.operands[0];
    if (line.command == "busy")
        return Busy(name);
    if (line.command == "add") {
        line.driver.name = name;
        if (name.empty())
            return FailWithCode("add", ERROR_INVALID_PARAMETER);
        DWORD error = SpoolerAdd(line.driver);
        return error == ERROR_SUCCESS ? 0 : FailOperation("add " + name, error);
    }
    DWORD error = SpoolerDelete(CurrentEnvironment(), name);
    return error == ERROR_SUCCESS ? 0 : FailOperation("delete " + name, error);
}

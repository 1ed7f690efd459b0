// spoolctl: the stand-in machine's spooler administration, over the same spooler the program's
// AddPrinterDriverA and DeletePrinterDriverA use (WINSHIM_ROOT selects the machine; with
// WINSHIM_SPOOLER=samba, the Samba print server, where `busy` is not offered and `add` needs
// the driver's files in the driver directory). The commands are in kHelp below.
//
// Exit status: 0 done; 1 the operation failed, with the system's text and, where the stand-in
// knows it, the native cause on one line of stderr; 2 the command line is wrong, with the usage
// on stderr. The names it handles are data: `--` ends the options, so that a driver called
// `-x` can be added and deleted like any other.
#include <errno.h>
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

#include "platform/posix/support/escape_text.h"
#include "platform/posix/spooler/spooler_backend.h"
#include "platform/posix/spooler/store/spooler_store.h"
#include "platform/posix/support/errors.h"
#include "platform/posix/support/machine.h"
#include "platform/posix/support/trace.h"
#include "tools/spoolctl/driver_table.h"
#include "tools/spoolctl/terminal_text.h"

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
    "           that fits its width, with the files' names and their folder under it;\n"
    "           otherwise one line each, NAME TAB VERSION TAB DRIVERPATH TAB DATAFILE TAB\n"
    "           CONFIGFILE, with \\ CR LF TAB written as \\\\ \\r \\n \\t\n"
    "  add      registers a driver without checking its files, for preparing a machine\n"
    "           (version 3 and empty paths unless given; a value may also follow a '=')\n"
    "  import   registers each line of stdin as a driver name, as add NAME does; lines end\n"
    "           in LF, CR or CR LF. It stops at the first line it cannot register (exit\n"
    "           status 1, the line's number on stderr): the lines before it stay registered,\n"
    "           none after it is tried\n"
    "  delete   as DeletePrinterDriverA: an unknown driver or one a printer uses is refused\n"
    "  busy     a printer now uses the driver, so deleting it is refused (not on Samba)\n"
    "  dir      prints the driver directory\n"
    "\n"
    "Names are UTF-8 text, as a terminal types and shows them; a driver's name is kept in\n"
    "the code page Windows-1252, as a PPD's name is. A name 1252 cannot spell is refused\n"
    "rather than registered with '?' in its place; text that is not UTF-8 is taken as 1252\n"
    "bytes as they are. A byte 1252 leaves undefined is listed as \\xNN, and so is a control\n"
    "character on a terminal.\n"
    "-- ends the options: `spoolctl delete -- -x` deletes the driver -x.\n"
    "Exit status: 0 done, 1 the operation failed (the system's text and its cause on\n"
    "stderr), 2 a wrong command line.\n";

const int kUsageError = 2;

int UsageError(const std::string& message)
{
    fprintf(stderr, "spoolctl: %s\n%s", message.c_str(), kUsage);
    return kUsageError;
}

// The exit status once stdout is written: a reader that stopped early (| head) has what it
// wanted, so only another write error fails.
int WrittenOut()
{
    if (fflush(stdout) == 0 && !ferror(stdout))
        return 0;
    return errno == EPIPE ? 0 : 1;
}

int Help()
{
    printf("%s%s", kUsage, kHelp);
    return WrittenOut();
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

// Why a typed name is not taken.
std::string Unspellable(const std::string& typed)
{
    return "\"" + EscapeText(typed) + "\" has a character the code page Windows-1252 cannot "
           "spell, so no driver can have that name";
}

// ---- the list ---------------------------------------------------------------------------------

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

// Where a cut cell lost its part: an ellipsis where the terminal's encoding has one.
Glyph CutMarker()
{
    setlocale(LC_CTYPE, "");
    return strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ? Glyph{"\xe2\x80\xa6", 1}
                                                      : Glyph{"...", 3};
}

// Writes each line to stdout; 0, or the errno of the write that failed.
int WriteLines(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        if (fwrite(line.data(), 1, line.size(), stdout) != line.size() || putchar('\n') == EOF)
            return errno;
    }
    return fflush(stdout) == 0 ? 0 : errno;
}

// ---- the commands ---------------------------------------------------------------------------

int List()
{
    std::vector<DriverRecord> drivers;
    DWORD error = SpoolerList(CurrentEnvironment(), drivers);
    if (error != ERROR_SUCCESS)
        return FailOperation("list", error);
    std::vector<std::string> lines;
    if (isatty(STDOUT_FILENO)) {
        lines = DriverTable(drivers, TerminalWidth(), CutMarker());
    } else {
        // For scripts: one line per driver, the name in UTF-8 as on the terminal.
        for (const DriverRecord& driver : drivers)
            lines.push_back(NameForLine(driver.name) + "\t" + std::to_string(driver.version) +
                            "\t" + EscapeText(driver.driverPath) + "\t" +
                            EscapeText(driver.dataFile) + "\t" + EscapeText(driver.configFile));
    }
    int writeError = WriteLines(lines);
    // A reader that has read enough (| head) has its answer: nothing failed.
    if (writeError == 0 || writeError == EPIPE)
        return 0;
    return Fail("list: the list could not be written: " + std::string(strerror(writeError)) +
                ".");
}

// The longest line import takes: far longer than any driver name.
const size_t kLongestLine = 4096;

// Reads the next line of stdin into line, ended by LF, CR or CR LF as the file's maker wrote it;
// false at the end of the input or at a read error. A NUL, which no name can hold, ends the
// reading with nul set.
bool ReadLine(std::string& line, bool& nul)
{
    line.clear();
    int c;
    while ((c = getchar()) != EOF) {
        if (c == '\n')
            return true;
        if (c == '\r') {
            int next = getchar();
            if (next != '\n' && next != EOF)
                ungetc(next, stdin);
            return true;
        }
        if (c == '\0') {
            nul = true;
            return false;
        }
        line += (char)c;
        if (line.size() > kLongestLine)
            return true;
    }
    // A line cut short by a read error is not the name that was written: not registered.
    return !line.empty() && !ferror(stdin);
}

// One driver per line, registered as it is read. The first line that cannot be registered stops
// the import with exit status 1: those before it stay registered, none after it is tried, so
// that the message names the one line to look at.
int Import()
{
    DriverRecord driver;
    driver.environment = CurrentEnvironment().name;
    driver.version = 3;
    std::string line;
    for (unsigned long number = 1;; number++) {
        bool nul = false;
        bool more = ReadLine(line, nul);
        std::string where = "import: line " + std::to_string(number);
        if (nul)
            return Fail(where + " holds a NUL byte, which no driver name can; the lines before "
                                "it are registered.");
        if (!more)
            break;
        if (line.size() > kLongestLine)
            return Fail(where + " is longer than " + std::to_string(kLongestLine) +
                        " bytes, which no driver name is; the lines before it are registered.");
        if (line.empty())
            continue;
        if (!NameFromTyped(line, driver.name))
            return Fail(where + ": " + Unspellable(line) + "; the lines before it are registered.");
        ForgetLastCause();
        DWORD error = SpoolerAdd(driver);
        if (error != ERROR_SUCCESS)
            return FailOperation(where + " (" + line + ")", error);
    }
    return ferror(stdin) ? Fail("import: stdin could not be read.") : 0;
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
    return WrittenOut();
}

// Marks a driver as used by a printer, in the store itself: Windows has no call for it. Settings
// that name a Samba server beside the store are refused as for every other command.
int Busy(const std::string& name, const std::string& typed)
{
    if (SpoolerIsSamba())
        return Fail("busy: give a printer of the Samba server this driver instead");
    DWORD error = SpoolerMarkInUse(CurrentEnvironment(), name);
    return error == ERROR_SUCCESS ? 0 : FailOperation("busy " + typed, error);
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
        return UsageError("a command is needed.");
    CommandLine line;
    line.command = argv[1];
    if (line.command == "help" || line.command == "--help" || line.command == "-h")
        return Help();
    const char* const kCommands[] = {"list", "add", "import", "delete", "busy", "dir"};
    bool known = false;
    for (const char* command : kCommands)
        known = known || line.command == command;
    if (!known)
        return UsageError("\"" + EscapeText(line.command) + "\" is not a command; the commands "
                          "are list, add, import, delete, busy, dir and help.");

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
    const std::string& typed = line.operands[0];
    std::string name;
    if (!NameFromTyped(typed, name))
        return UsageError(line.command + ": " + Unspellable(typed) + ".");
    if (line.command == "busy")
        return Busy(name, typed);
    if (line.command == "add") {
        line.driver.name = name;
        if (name.empty())
            return FailWithCode("add", ERROR_INVALID_PARAMETER);
        DWORD error = SpoolerAdd(line.driver);
        return error == ERROR_SUCCESS ? 0 : FailOperation("add " + typed, error);
    }
    DWORD error = SpoolerDelete(CurrentEnvironment(), name);
    return error == ERROR_SUCCESS ? 0 : FailOperation("delete " + typed, error);
}

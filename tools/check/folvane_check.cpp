// folvane-check: what the setup will make of a driver folder, before anyone runs it.
//
//   folvane-check [--json] [--json-to FILE] [--code-page N] FOLDER
//
// Prints each PPD with the driver name the setup will register, every problem found, and a
// summary (or all of it as one JSON document). --json-to writes the JSON document into FILE
// besides, so that the package command checks a folder once for its reader and for itself.
// --help gives the options, the codes, where they are explained, and the exit statuses.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/posix/support/windows_name.h"
#include "tools/check/check_disk.h"
#include "tools/check/check_folder.h"
#include "tools/check/check_report.h"

namespace {

const char kUsage[] =
    "usage: folvane-check [--json] [--json-to FILE] [--code-page 1252] FOLDER\n";

const char kAbout[] =
    "\n"
    "What folvane-setup will make of a driver folder, without running it: each PPD with the\n"
    "driver name the setup registers for it, every problem, and a summary. File names are\n"
    "judged as Windows receives them from the zip (UTF-8 there, handed to the setup in the\n"
    "ANSI code page); names are compared as NTFS and the spooler compare them. The report is\n"
    "UTF-8, names as Windows shows them.\n"
    "\n"
    "options:\n"
    "  --json            the report as one JSON document on stdout\n"
    "  --json-to FILE    the JSON document into FILE too (the text report stays on stdout)\n";

const char kCodes[] =
    "  -h, --help        this text\n"
    "\n"
    "errors (the setup stops, registers nothing for a file, or loses a model):\n"
    "  no-driver-file  no-ppd  no-name  unreadable  path-too-long  same-file-name\n"
    "  not-a-file  invalid-name  duplicate-name\n"
    "warnings (the setup completes, but not as the folder's author meant):\n"
    "  outside-prefixes  name-cut  non-ascii-name  utf8-name  unreached\n"
    "  not-a-ppd  link  samba-refuses\n";

const char kStatuses[] =
    "\n"
    "exit status:\n"
    "  0  nothing found\n"
    "  1  warnings only\n"
    "  2  any error; also, with a line on stderr, a folder that cannot be checked at all, a\n"
    "     report that cannot be written, or a wrong command line\n";

// A line on stderr after the program's name, written as the report is (UTF-8; through the wide
// calls on a Windows console).
void Say(const std::string& what)
{
    WriteText(stderr, "folvane-check: " + what + "\n");
}

// A wrong command line: what is wrong, then the usage line, exit status 2.
int UsageError(const std::string& what)
{
    Say(what);
    WriteText(stderr, kUsage);
    return 2;
}

// The JSON document into path; false, with a line on stderr, when it cannot be written whole.
bool WriteJsonTo(const std::string& path, const FolderCheck& check)
{
    FILE* out = OpenReportFile(path);
    if (out == NULL) {
        Say(path + ": " + strerror(errno));
        return false;
    }
    bool written = true;
    WriteCheckJson(check, [&](const std::string& piece) {
        written = written && fwrite(piece.data(), 1, piece.size(), out) == piece.size();
    });
    written = written && fflush(out) == 0;
    int error = errno;
    if (fclose(out) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written)
        Say(path + ": " + strerror(error));
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments = CommandArguments(argc, argv);
    bool json = false;
    std::string codePageFrom;
    int codePage = 0;
    const char* folder = NULL;
    const char* jsonTo = NULL;
    for (size_t i = 0; i < arguments.size(); i++) {
        const std::string& argument = arguments[i];
        const char* next = i + 1 < arguments.size() ? arguments[i + 1].c_str() : NULL;
        if (argument == "--json") {
            json = true;
        } else if (argument == "--code-page") {
            // A code page the name rule does not know would compare names in a way no spooler
            // does: refused rather than guessed.
            char* end = NULL;
            long number = next != NULL ? strtol(next, &end, 10) : 0;
            if (next == NULL || *next == '\0' || *end != '\0' || !KnowsCodePage((int)number))
                return UsageError(std::string("--code-page: ") + (next != NULL ? next : "nothing") +
                                  " is not a code page this check knows (1252)");
            codePage = (int)number;
            i++;
        } else if (argument == "--json-to") {
            if (next == NULL || *next == '\0')
                return UsageError("--json-to needs a file to write the JSON document into");
            jsonTo = next;
            i++;
        } else if (argument == "--help" || argument == "-h") {
            // Where the codes are explained: what this build's reader has at hand.
            std::string help = std::string(kUsage) + kAbout + kCodePageHelp + kCodes + "(" +
                               kCodesExplainedIn + ", says what each means)\n" + kStatuses;
            WriteText(stdout, help);
            return 0;
        } else if (argument.size() > 1 && argument[0] == '-') {
            return UsageError("unknown option " + argument);
        } else if (folder == NULL) {
            folder = argument.c_str();
        } else {
            return UsageError(std::string("one folder only: got ") + folder + " and " + argument);
        }
    }
    if (folder == NULL)
        return UsageError("no folder given");
    if (folder[0] == '\0')
        return UsageError("no folder given (the folder is an empty argument)");
    // Where the machine has a code page of its own, the report says which one was used.
    std::string machineFrom;
    int machineCodePage = MachineCodePage(machineFrom);
    if (codePage != 0) {
        codePageFrom = machineFrom.empty() ? "" : "given by --code-page";
    } else {
        codePage = machineCodePage;
        codePageFrom = machineFrom;
        // The machine's own code page is judged as any other: one the rule does not know would
        // compare names as no spooler does.
        if (!KnowsCodePage(codePage)) {
            Say("the machine's ANSI code page is " + std::to_string(codePage) +
                ", which this check does not know; give --code-page 1252");
            return 2;
        }
    }

    std::string why;
    if (!FolderCanBeListed(folder, why)) {
        Say(std::string(folder) + ": " + why);
        return 2;
    }

    FolderCheck check = CheckDriverFolder(folder, codePage);
    check.codePageFrom = codePageFrom;
    if (jsonTo != NULL && !WriteJsonTo(jsonTo, check))
        return 2;
    bool written = true;
    ReportSink toStdout = [&](const std::string& piece) {
        written = written && WriteText(stdout, piece);
    };
    if (json)
        WriteCheckJson(check, toStdout);
    else
        WriteCheckText(check, toStdout);
    if (!written || fflush(stdout) != 0 || ferror(stdout)) {
        Say(std::string("cannot write the report: ") + strerror(errno));
        return 2;
    }
    return check.errors > 0 ? 2 : check.warnings > 0 ? 1 : 0;
}

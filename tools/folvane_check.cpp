// folvane-check: what the setup will make of a driver folder, before anyone runs it.
//
//   folvane-check [--json] [--code-page N] FOLDER
//
// Prints each PPD with the driver name the setup will register, every problem found, and a
// summary (or all of it as one JSON document). Names are compared as a spooler whose ANSI code
// page is N compares them; 1252 (the default) is the only one known. Exit status: 0 nothing
// found, 1 warnings only, 2 any error, and 2 with a line on stderr when the folder cannot be
// checked at all or the command line is wrong.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/posix/spooler/windows_name.h"
#include "tools/check_folder.h"
#include "tools/check_report.h"

namespace {

const char kUsage[] = "usage: folvane-check [--json] [--code-page 1252] FOLDER\n";

int Usage(FILE* out, int status)
{
    fputs(kUsage, out);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    bool json = false;
    int codePage = kDefaultCodePage;
    const char* folder = NULL;
    for (int i = 1; i < argc; i++) {
        std::string argument = argv[i];
        if (argument == "--json") {
            json = true;
        } else if (argument == "--code-page") {
            // A code page the name rule does not know would compare names in a way no spooler
            // does: refused rather than guessed.
            char* end = NULL;
            long number = i + 1 < argc ? strtol(argv[i + 1], &end, 10) : 0;
            if (i + 1 >= argc || *argv[i + 1] == '\0' || *end != '\0' ||
                !KnowsCodePage((int)number)) {
                fprintf(stderr, "folvane-check: --code-page: %s is not a code page this check "
                                "knows (1252)\n", i + 1 < argc ? argv[i + 1] : "nothing");
                return Usage(stderr, 2);
            }
            codePage = (int)number;
            i++;
        } else if (argument == "--help" || argument == "-h") {
            return Usage(stdout, 0);
        } else if (argument.size() > 1 && argument[0] == '-') {
            return Usage(stderr, 2);
        } else if (folder == NULL) {
            folder = argv[i];
        } else {
            return Usage(stderr, 2);
        }
    }
    if (folder == NULL || folder[0] == '\0')
        return Usage(stderr, 2);

    // A folder that cannot be listed would otherwise read as one with no files at all.
    DIR* dir = opendir(folder);
    if (dir == NULL) {
        fprintf(stderr, "folvane-check: %s: %s\n", folder, strerror(errno));
        return 2;
    }
    closedir(dir);

    FolderCheck check = CheckDriverFolder(folder, codePage);
    if (json)
        PrintCheckJson(stdout, check);
    else
        PrintCheckText(stdout, check);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "folvane-check: cannot write the report: %s\n", strerror(errno));
        return 2;
    }
    return check.errors > 0 ? 2 : check.warnings > 0 ? 1 : 0;
}

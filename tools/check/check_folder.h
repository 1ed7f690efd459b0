// What the setup will make of a driver folder, found without running it: the same searches over
// the folder, the program's own nickname reader, and the problems an author must hear of before
// an administrator runs the setup.
#ifndef FOLVANE_TOOLS_CHECK_CHECK_FOLDER_H
#define FOLVANE_TOOLS_CHECK_CHECK_FOLDER_H

#include <string>
#include <vector>

// A PPD in the order the setup's search delivers it, with the driver name its *NickName gives
// (hasName false: it gives none, or the file is not read at all, and the setup stops at it). A
// PPD the setup stops at for its file name is read all the same, so that the report names the
// model it holds. file is the path the report shows (UTF-8 where this system's bytes are); name
// is the PPD's bytes, in the code page.
struct CheckedPpd {
    std::string file;
    bool hasName = false;
    std::string name;
};

// One problem. level is "error" (the setup would stop, register nothing for the file, or lose a
// model) or "warning" (the setup completes, but not as the folder's author meant); code is one of
// the stable codes listed in docs/packager.md. other is the second file of a pair (duplicate-name,
// same-file-name), empty for any other problem. message is UTF-8: a name in the code page is
// quoted in it as Windows shows it.
struct Problem {
    std::string level;
    std::string file;
    std::string code;
    std::string message;
    std::string other;
};

struct FolderCheck {
    int codePage = 0;                     // the ANSI code page names were compared in
    std::string codePageFrom;             // where it came from, when the report must say
    std::vector<std::string> driverFiles; // the files the driver-file pass copies, in its order
    std::vector<CheckedPpd> ppds;
    std::vector<Problem> problems;
    int errors = 0;
    int warnings = 0;
};

// The driver directory a file name must fit into, as on a 64-bit Windows.
extern const char kStandardDriverDirectory[];

// Checks the folder. Files are named by the folder as given joined with their names. Reads
// the files in place and writes nothing anywhere. File names are judged as Windows receives them
// from the zip (tools/check_search.h); driver names, the PPDs' bytes, and file names are
// spelled and compared as on a machine whose ANSI code page is codePage (one KnowsCodePage
// accepts, platform/posix/support/windows_name.h). Time grows with the number of files as it
// grows with their sizes, in step: pairs are found by key, not by comparing every two names.
// Memory does not grow with the files' sizes, and no file blocks it (a FIFO is not opened to
// be read).
FolderCheck CheckDriverFolder(const std::string& folder, int codePage);

#endif

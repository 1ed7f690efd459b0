// A folder check written for people (text) or for pipelines (one JSON document).
//
// Every string of a check is UTF-8 where it can be: file names as the zip delivers them, and
// driver names (the PPDs' bytes in the code page) as Windows shows them. A file name on Linux
// that is not UTF-8 keeps its bytes, and the report escapes those bytes rather than guess what
// they meant.
#ifndef FOLVANE_TOOLS_CHECK_CHECK_REPORT_H
#define FOLVANE_TOOLS_CHECK_CHECK_REPORT_H

#include <functional>
#include <string>

#include "tools/check/check_folder.h"

// Where a report goes, a piece (a line, an item) at a time: a report of many files is never
// held whole.
typedef std::function<void(const std::string&)> ReportSink;

// Where the code page has to be named (folvane-check.exe: the machine's or the option's),
// `code page N, FROM` first. Then each PPD as `FILE -> "NAME"` (or `FILE -> (no name)`), then
// each problem as `FILE: LEVEL: MESSAGE [CODE]`, then `N PPDs, E errors, W warnings`. Text in
// UTF-8 (`Café.PPD`); a control character (C0, DEL, C1) as \xNN of its number and a byte that
// is not UTF-8 as \xNN of the byte, so that no name can steer the terminal.
void WriteCheckText(const FolderCheck& check, const ReportSink& write);

// {"code_page", "ppds": [{"file", "name"}], "driver_files": [...], "problems": [{"level",
// "file", "code", "message", "other"}], "errors", "warnings"}; other is the second file of a
// pair (duplicate-name: the later PPD that wins; same-file-name: the earlier file), else null.
// A PPD without a name has null. code_page is the one the names were compared in. The document
// is UTF-8; a control character is written \u00NN, and a byte that is not UTF-8 as the lone
// surrogate \uDCNN (U+DC80 to U+DCFF, Python's surrogateescape: os.fsencode gives the bytes
// back).
void WriteCheckJson(const FolderCheck& check, const ReportSink& write);

#endif

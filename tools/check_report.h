// A folder check printed for people (text) or for pipelines (one JSON document).
#ifndef FOLVANE_TOOLS_CHECK_REPORT_H
#define FOLVANE_TOOLS_CHECK_REPORT_H

#include <stdio.h>

#include "tools/check_folder.h"

// Where the code page has to be named (folvane-check.exe: the machine's or the option's),
// `code page N, FROM` first. Then each PPD as `FILE -> "NAME"` (or `FILE -> (no name)`), then
// each problem as `FILE: LEVEL: MESSAGE [CODE]`, then `N PPDs, E errors, W warnings`. Bytes
// outside printable ASCII are written as \xNN, so a name in another code page cannot upset the
// terminal.
void PrintCheckText(FILE* out, const FolderCheck& check);

// {"code_page", "ppds": [{"file", "name"}], "driver_files": [...], "problems": [{"level",
// "file", "code", "message", "other"}], "errors", "warnings"}; other is the second file of a
// pair (duplicate-name: the later PPD that wins; same-file-name: the earlier file), else null.
// Strings carry the bytes as they are, each byte as the character of the same number (U+0000
// to U+00FF), so that a name in any ANSI code page survives exactly: decode the JSON, then
// encode the strings as Latin-1. A PPD without a name has null. code_page is the one the names were compared in.
void PrintCheckJson(FILE* out, const FolderCheck& check);

#endif

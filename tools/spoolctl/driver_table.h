// `spoolctl list` on a terminal: a table a person reads at a glance, whatever the width.
#ifndef FOLVANE_TOOLS_SPOOLCTL_DRIVER_TABLE_H
#define FOLVANE_TOOLS_SPOOLCTL_DRIVER_TABLE_H

#include <string>
#include <vector>

#include "platform/posix/spooler/driver_record.h"
#include "tools/spoolctl/terminal_text.h"

// The table's lines, none wider than width columns: a header, then one driver a line, its name
// first and its three files by their names; under it, the folder (or folders) the files are in,
// once. Columns give way when the table is too wide, the files' first and the name's last; a cell
// that does not fit is cut with marker (a name keeping its start, a file name its end), and a
// line still too wide stops at the edge. Nothing wraps.
std::vector<std::string> DriverTable(const std::vector<DriverRecord>& drivers, size_t width,
                                     const Glyph& marker);

#endif

/*
 * Turns driver records into terminal lines that fit width. Each record becomes a row of glyph
 * cells, and each column starts as wide as its widest cell. The file columns then give way one
 * column at a time, widest first, and the name column only after them, never below kNarrowest; the
 * version column never gives way. Each cell is cut, padded and joined with kGap spaces. Each
 * distinct folder then follows once after the table.
 */
#include "tools/spoolctl/driver_table.h"

#include <algorithm>

namespace {

enum Column { kName, kVersion, kDriver, kData, kConfig, kColumns };

const size_t kGap = 2;
// A column never gives way below this, so that every cut cell still shows something.
const size_t kNarrowest = 8;

size_t FileNameStart(const std::string& path)
{
    std::string::size_type separator = path.find_last_of("/\\");
    // "/opt/a.so" has its separator at 4, so the name starts at 5; a path with no separator is all
    // name and has an empty folder.
    return separator == std::string::npos ? 0 : separator + 1;
}

// text cut to at most width columns, marker where the rest was. A glyph (an escape among them)
// is kept whole or not at all, so that a cut \xFC never reads as another byte.
Shown Cut(const Shown& text, size_t width, bool keepEnd, const Glyph& marker)
{
    if (Width(text) <= width)
        return text;
    // The marker alone does not fit, so the cell is left empty.
    if (width < marker.width)
        return Shown();
    size_t room = width - marker.width;
    Shown kept;
    size_t used = 0;
    if (keepEnd) {
        // The walk stops at the first glyph that does not fit, never skipping it for a narrower
        // one: "abcdefghij" at width 5 with a 3-wide marker keeps 2 and gives "...ij".
        for (auto glyph = text.rbegin(); glyph != text.rend() && used + glyph->width <= room;
             ++glyph) {
            kept.insert(kept.begin(), *glyph);
            used += glyph->width;
        }
        kept.insert(kept.begin(), marker);
    } else {
        for (auto glyph = text.begin(); glyph != text.end() && used + glyph->width <= room;
             ++glyph) {
            kept.push_back(*glyph);
            used += glyph->width;
        }
        kept.push_back(marker);
    }
    return kept;
}

Shown Spaces(size_t count)
{
    return Shown(count, Glyph{" ", 1});
}

void Append(Shown& line, const Shown& more)
{
    line.insert(line.end(), more.begin(), more.end());
}

} // namespace

std::vector<std::string> DriverTable(const std::vector<DriverRecord>& drivers, size_t width,
                                     const Glyph& marker)
{
    const char* const kHeaders[kColumns] = {"NAME", "VERSION", "DRIVER", "DATA", "CONFIG"};
    std::vector<std::vector<Shown>> rows(1);
    for (const char* header : kHeaders)
        rows[0].push_back(ShownPath(header));
    std::vector<std::string> folders;
    for (const DriverRecord& driver : drivers) {
        std::vector<Shown> row = {ShownName(driver.name),
                                  ShownPath(std::to_string(driver.version))};
        for (const std::string* path : {&driver.driverPath, &driver.dataFile, &driver.configFile}) {
            size_t start = FileNameStart(*path);
            row.push_back(ShownPath(path->substr(start)));
            std::string folder = path->substr(0, start);
            // Folders keep the order they first appear in; a bare file name adds none.
            if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(folder);
        }
        rows.push_back(row);
    }

    size_t widths[kColumns] = {};
    for (const auto& row : rows)
        for (int c = 0; c < kColumns; c++)
            widths[c] = std::max(widths[c], Width(row[c]));
    size_t total = kGap * (kColumns - 1);
    for (size_t columnWidth : widths)
        total += columnWidth;
    // Removes one column per pass from the current widest: a total of 83 at width 80 takes three
    // passes.
    while (total > width) {
        int widest = -1;
        for (int c : {kDriver, kData, kConfig})
            if (widths[c] > kNarrowest && (widest < 0 || widths[c] > widths[widest]))
                widest = c;
        // The name gives way only when every file column is at kNarrowest.
        if (widest < 0 && widths[kName] > kNarrowest)
            widest = kName;
        // Nothing can give way any more; the cut at the line's end keeps it within width.
        if (widest < 0)
            break;
        widths[widest]--;
        total--;
    }

    std::vector<std::string> lines;
    for (const auto& row : rows) {
        Shown line;
        for (int c = 0; c < kColumns; c++) {
            Shown cell = Cut(row[c], widths[c], c != kName, marker);
            Shown pad = Spaces(widths[c] - Width(cell));
            if (c > 0)
                Append(line, Spaces(kGap));
            // Padding before the cell right-aligns the version numbers.
            if (c == kVersion)
                Append(line, pad);
            Append(line, cell);
            if (c != kVersion)
                Append(line, pad);
        }
        // Drops the last column's padding, so that no line ends in spaces.
        while (!line.empty() && line.back().text == " ")
            line.pop_back();
        lines.push_back(Joined(Cut(line, width, false, marker)));
    }
    // The folders last, each once: the same long prefix on every line would take the room the
    // names need. A folder keeps its end, nearest the files.
    const std::string kFilesIn = "Files in ";
    for (const std::string& folder : folders) {
        Shown line = ShownPath(kFilesIn);
        Append(line, Cut(ShownPath(folder),
                         width > kFilesIn.size() ? width - kFilesIn.size() : 0, true, marker));
        lines.push_back(Joined(Cut(line, width, false, marker)));
    }
    return lines;
}

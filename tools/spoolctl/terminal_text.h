// spoolctl's text for people and scripts: names typed on a UTF-8 terminal taken into the ANSI code
// page, as a PPD's name is, and names and paths shown back in UTF-8 without ever letting a
// control byte steer the terminal.
#ifndef FOLVANE_TOOLS_SPOOLCTL_TERMINAL_TEXT_H
#define FOLVANE_TOOLS_SPOOLCTL_TERMINAL_TEXT_H

#include <string>
#include <vector>

// True when text is well-formed UTF-8 (plain ASCII included).
bool IsUtf8(const std::string& text);

// A name given on the command line or in an import file, as the spooler's bytes (Windows-1252).
// UTF-8 text is converted, as a terminal types it; text that is not UTF-8 is taken as the code
// page's own bytes, as a script holding 1252 names writes them. False, with ansi unset, when the
// name holds a character 1252 cannot spell: registered, it would become '?', another name.
bool NameFromTyped(const std::string& typed, std::string& ansi);

// What one cell of the terminal shows for a character or an escape, and how many columns.
struct Glyph {
    std::string text;
    size_t width;
};
typedef std::vector<Glyph> Shown;

// A driver name (Windows-1252 bytes) for the terminal: each character in UTF-8; a control byte
// and one of the five bytes 1252 leaves undefined as \xNN, and a backslash before an x as \x5C,
// so that nothing shown reads as an escape it is not.
Shown ShownName(const std::string& ansi);

// A path or file name (this system's bytes, UTF-8 where they are) for the terminal: UTF-8
// characters as they are; control characters and bytes that are not UTF-8 as \xNN.
Shown ShownPath(const std::string& bytes);

// The glyphs' text, and their width in columns.
std::string Joined(const Shown& shown);
size_t Width(const Shown& shown);

// A driver name for a script's line: UTF-8, escaped as the box log is (\\ \r \n \t), and each
// of the five bytes 1252 leaves undefined, which no character stands for, as \xNN.
std::string NameForLine(const std::string& ansi);

#endif

// Names made safe to write out. For the box log and `spoolctl list`: a field may hold line ends
// and tabs, which would break a line-and-tab format, so they are written as C-like escapes. For a
// person's terminal (spoolctl's table, folvane-check's report): a control byte in a name must not
// steer the terminal, so every byte outside printable ASCII is written as its code.
#ifndef FOLVANE_PLATFORM_POSIX_SUPPORT_ESCAPE_TEXT_H
#define FOLVANE_PLATFORM_POSIX_SUPPORT_ESCAPE_TEXT_H

#include <string>

// Backslash, CR, LF and TAB become \\ \r \n \t; every other byte stays as it is.
std::string EscapeText(const std::string& text);

// Every byte outside printable ASCII becomes \xNN (upper-case hex); with doubleBackslashes a
// backslash becomes \\ too, so that the text reads back without doubt.
std::string HexEscape(const std::string& text, bool doubleBackslashes);

#endif

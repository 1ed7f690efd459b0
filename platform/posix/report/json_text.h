// Text as a JSON string (RFC 8259), for the run report. Every name and path in the report is
// written by one rule, so that a reader can always tell what it was: a backslash is written as
// the text \\, and a byte that stands for no character as the text \xNN, as spoolctl shows them.
// Without the first, a name holding the text \x81 and one holding the byte 0x81 would read the
// same; without the second, a native path that is not UTF-8 would make the whole document
// unreadable.
#ifndef FOLVANE_PLATFORM_POSIX_REPORT_JSON_TEXT_H
#define FOLVANE_PLATFORM_POSIX_REPORT_JSON_TEXT_H

#include <string>

// Text of this system (a path, a cause, a variable's value) in double quotes: a byte that is not
// part of well-formed UTF-8 as \xNN and a backslash as \\, then '"' and '\' escaped for JSON and
// the control characters U+0000 to U+001F as \b \f \n \r \t or \u00XX; everything else as it is.
std::string JsonString(const std::string& native);

// A name or text in the program's ANSI code page (Windows-1252) in double quotes, by the same
// rule: each byte as its character in UTF-8, a byte the code page leaves undefined as \xNN.
std::string JsonName(const std::string& ansi);

#endif

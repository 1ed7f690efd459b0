/*
 * Escapes text two ways: only the bytes that would break a line-and-tab record, or every byte
 * outside printable ASCII as a hex code.
 */
#include "platform/posix/support/escape_text.h"

#include <stdio.h>

std::string EscapeText(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        // Doubling the backslash keeps a literal two-byte "\n" in a name ("\\n") apart from an
        // escaped line end.
        case '\\': escaped += "\\\\"; break;
        case '\r': escaped += "\\r"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

std::string HexEscape(const std::string& text, bool doubleBackslashes)
{
    std::string out;
    // Read as unsigned so that bytes from 0x80 up fail the 0x7e test and are hex-escaped: 0xC3
    // becomes "\xC3".
    for (unsigned char byte : text) {
        if (byte == '\\' && doubleBackslashes) {
            out += "\\\\";
        } else if (byte >= 0x20 && byte <= 0x7e) {
            out += (char)byte;
        } else {
            char code[8];
            snprintf(code, sizeof code, "\\x%02X", byte);
            out += code;
        }
    }
    return out;
}

#include "platform/posix/report/json_text.h"

#include <stdio.h>

#include "platform/posix/support/windows_name.h"

namespace {

void AppendHex(std::string& shown, unsigned char byte)
{
    char escaped[8];
    snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    shown += escaped;
}

// Well-formed UTF-8 in double quotes, escaped as RFC 8259 asks.
std::string Quoted(const std::string& utf8)
{
    std::string json = "\"";
    for (unsigned char byte : utf8) {
        switch (byte) {
        case '"': json += "\\\""; break;
        case '\\': json += "\\\\"; break;
        case '\b': json += "\\b"; break;
        case '\f': json += "\\f"; break;
        case '\n': json += "\\n"; break;
        case '\r': json += "\\r"; break;
        case '\t': json += "\\t"; break;
        default:
            if (byte < 0x20) {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\u%04X", byte);
                json += escaped;
            } else {
                json += (char)byte;
            }
        }
    }
    return json + "\"";
}

} // namespace

std::string JsonString(const std::string& native)
{
    std::string shown;
    for (size_t at = 0; at < native.size();) {
        size_t length = Utf8SequenceLength(native, at);
        // A zero length marks a byte that starts no well-formed sequence, so only that one byte is
        // marked and the walk resumes at the next.
        if (length == 0) {
            AppendHex(shown, (unsigned char)native[at++]);
            continue;
        }
        // A backslash is a one-byte sequence, so doubling it in place of appending skips nothing.
        if (native[at] == '\\')
            shown += "\\\\";
        else
            shown.append(native, at, length);
        at += length;
    }
    return Quoted(shown);
}

std::string JsonName(const std::string& ansi)
{
    std::string shown;
    for (unsigned char byte : ansi) {
        if (IsUndefinedAnsiByte(byte))
            AppendHex(shown, byte);
        else if (byte == '\\')
            shown += "\\\\";
        else
            shown += AnsiToUtf8(std::string(1, (char)byte));
    }
    return Quoted(shown);
}

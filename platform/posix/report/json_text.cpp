#include "platform/posix/report/json_text.h"

#include <stdio.h>

#include "platform/posix/support/windows_name.h"

std::string JsonString(const std::string& utf8)
{
    std::string json = "\"";
    for (size_t at = 0; at < utf8.size();) {
        unsigned char byte = (unsigned char)utf8[at];
        size_t length = Utf8SequenceLength(utf8, at);
        char escaped[8];
        if (length == 0) {
            snprintf(escaped, sizeof escaped, "\\\\x%02X", byte);
            json += escaped;
            at++;
            continue;
        }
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
                snprintf(escaped, sizeof escaped, "\\u%04X", byte);
                json += escaped;
            } else {
                json.append(utf8, at, length);
            }
        }
        at += length;
    }
    return json + "\"";
}

#include "tools/terminal_text.h"

#include <stdio.h>

#include "platform/posix/support/escape_text.h"
#include "platform/posix/support/windows_name.h"

namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0 when none starts there (an
// overlong form, a surrogate, past U+10FFFF, a stray continuation byte, or cut short).
size_t SequenceLength(const std::string& text, size_t at)
{
    unsigned char lead = (unsigned char)text[at];
    if (lead < 0x80)
        return 1;
    size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    unsigned long c = lead & (0x7F >> length);
    for (size_t i = 1; i < length; i++) {
        unsigned char next = (unsigned char)text[at + i];
        if ((next & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (next & 0x3F);
    }
    static const unsigned long kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

Glyph Escaped(unsigned char byte)
{
    char code[8];
    snprintf(code, sizeof code, "\\x%02X", byte);
    return Glyph{code, 4};
}

// A C1 control character (U+0080 to U+009F) in UTF-8: a terminal acts on those too.
bool IsC1Control(const std::string& utf8)
{
    return utf8.size() == 2 && (unsigned char)utf8[0] == 0xC2 && (unsigned char)utf8[1] < 0xA0;
}

} // namespace

bool IsUtf8(const std::string& text)
{
    for (size_t at = 0; at < text.size();) {
        size_t length = SequenceLength(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

bool NameFromTyped(const std::string& typed, std::string& ansi)
{
    if (!IsUtf8(typed)) {
        ansi = typed;
        return true;
    }
    std::string converted;
    if (!Utf8ToAnsi(typed, converted))
        return false;
    ansi = converted;
    return true;
}

Shown ShownName(const std::string& ansi)
{
    Shown shown;
    for (size_t i = 0; i < ansi.size(); i++) {
        unsigned char byte = (unsigned char)ansi[i];
        if (byte == '\\' && i + 1 < ansi.size() && ansi[i + 1] == 'x') {
            shown.push_back(Escaped(byte));
        } else if (byte >= 0x20 && byte <= 0x7E) {
            shown.push_back(Glyph{std::string(1, (char)byte), 1});
        } else {
            std::string character = AnsiToUtf8(std::string(1, (char)byte));
            if (byte < 0x80 || IsC1Control(character))
                shown.push_back(Escaped(byte));
            else
                shown.push_back(Glyph{character, 1});
        }
    }
    return shown;
}

Shown ShownPath(const std::string& bytes)
{
    Shown shown;
    for (size_t at = 0; at < bytes.size();) {
        size_t length = SequenceLength(bytes, at);
        std::string character = bytes.substr(at, length);
        unsigned char lead = (unsigned char)bytes[at];
        if (length == 0 || (length == 1 && (lead < 0x20 || lead == 0x7F)) ||
            IsC1Control(character)) {
            shown.push_back(Escaped(lead));
            at++;
        } else {
            shown.push_back(Glyph{character, 1});
            at += length;
        }
    }
    return shown;
}

std::string Joined(const Shown& shown)
{
    std::string text;
    for (const Glyph& glyph : shown)
        text += glyph.text;
    return text;
}

size_t Width(const Shown& shown)
{
    size_t width = 0;
    for (const Glyph& glyph : shown)
        width += glyph.width;
    return width;
}

std::string NameForLine(const std::string& ansi)
{
    std::string line;
    for (unsigned char byte : ansi) {
        std::string character = AnsiToUtf8(std::string(1, (char)byte));
        if (byte >= 0x80 && IsC1Control(character))
            line += Escaped(byte).text; // one of the five 1252 leaves undefined
        else
            line += EscapeText(character);
    }
    return line;
}

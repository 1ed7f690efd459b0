/*
 * Converts names between typed text, the spooler's 1252 bytes and terminal output. NameFromTyped
 * uses IsUtf8 to choose whether to convert. ShownName and ShownPath split text into Glyphs,
 * escaping control bytes through Escaped. Joined and Width fold a Shown into its text and column
 * count.
 */
#include "tools/terminal_text.h"

#include <stdio.h>

#include "platform/posix/support/escape_text.h"
#include "platform/posix/support/windows_name.h"

namespace {

// Always four columns: a backslash, x and two uppercase hex digits, so 0x1B gives \x1B.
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
    // A length of 0 from Utf8SequenceLength marks a bad sequence; empty text passes as UTF-8.
    for (size_t at = 0; at < text.size();) {
        size_t length = Utf8SequenceLength(text, at);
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
    // On failure ansi is never assigned, so the caller's value is left as it was.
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
        // A name holding \x41 shows as \x5Cx41, so it cannot be read as byte 0x41.
        if (byte == '\\' && i + 1 < ansi.size() && ansi[i + 1] == 'x') {
            shown.push_back(Escaped(byte));
        } else if (byte >= 0x20 && byte <= 0x7E) {
            shown.push_back(Glyph{std::string(1, (char)byte), 1});
        } else {
            std::string character = AnsiToUtf8(std::string(1, (char)byte));
            // Below 0x80 only 0x00 to 0x1F and 0x7F get here; they are escaped, as are C1 results.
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
        size_t length = Utf8SequenceLength(bytes, at);
        std::string character = bytes.substr(at, length);
        unsigned char lead = (unsigned char)bytes[at];
        // A rejected or control lead byte is escaped alone and the scan moves on by one byte.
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
        std::string character = AnsiToShownUtf8(std::string(1, (char)byte));
        // The undefined byte's text from AnsiToShownUtf8 skips EscapeText, so its backslash is not
        // doubled.
        line += IsUndefinedAnsiByte(byte) ? character : EscapeText(character);
    }
    return line;
}

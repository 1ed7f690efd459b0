/*
 * Converts names between Windows-1252 bytes, UTF-8 and UTF-16, and folds them into the keys by
 * which names are compared. Each byte becomes one character through Windows1252Character, and each
 * UTF-16 unit is folded by one lookup in a 65536-entry uppercase table built once from
 * kSimpleUppercase. Conversions back to bytes try the code page's own byte first, then
 * kBestFit1252, then '?'. The codePage arguments are never read: every conversion is
 * Windows-1252's.
 */
#include "platform/posix/support/windows_name.h"

#include <algorithm>

namespace {

// Windows-1252's characters for 0x80-0x9F; every other byte is the character of its own number
// (ISO 8859-1). The five bytes the code page leaves undefined come through as the control
// characters of the same number, as Windows converts them.
const char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98-9F
};

// Only bytes 0x80-0x9F go through the table; any other byte is its own code point, so 0x41 gives
// U+0041 and 0xE9 gives U+00E9.
char16_t Windows1252Character(unsigned char byte)
{
    return byte >= 0x80 && byte <= 0x9F ? kWindows1252High[byte - 0x80] : (char16_t)byte;
}

struct CasePair {
    char16_t character;
    char16_t upper;
};

const CasePair kSimpleUppercase[] = {
#include "platform/posix/support/simple_uppercase_table.inc"
};

// Every unit's uppercase, filled once from the pairs: a name is folded one lookup a character.
const char16_t* UppercaseTable()
{
    // A function-local static set by a lambda, so the language runs the fill once, even when
    // several threads call at once. Units start as themselves, so a unit with no pair in
    // kSimpleUppercase, a surrogate included, maps to itself.
    static const char16_t* const table = [] {
        static char16_t units[0x10000];
        for (size_t unit = 0; unit < 0x10000; unit++)
            units[unit] = (char16_t)unit;
        for (const CasePair& pair : kSimpleUppercase)
            units[pair.character] = pair.upper;
        return units;
    }();
    return table;
}

struct BestFit {
    char16_t unit;
    unsigned char byte;
};

// Windows' own answers, measured under Wine by make_best_fit.py; in the order of the units.
const BestFit kBestFit1252[] = {
#include "platform/posix/support/best_fit_table.inc"
};

// The byte that spells c in Windows-1252, or -1 when none does.
int Windows1252Byte(char32_t c)
{
    // ASCII and 0xA0-0xFF are their own byte; anything else is searched among the 32 high
    // characters, and a match at index i gives byte 0x80 + i.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return (int)c;
    for (int i = 0; i < 32; i++)
        if (kWindows1252High[i] == c)
            return 0x80 + i;
    return -1;
}

void AppendUtf8(std::string& text, char32_t c)
{
    // Standard UTF-8 widths by code point: U+00E9 gives 0xC3 0xA9, that is 0xC0 | (0xE9 >> 6) and
    // then 0x80 | (0xE9 & 0x3F).
    if (c < 0x80) {
        text += (char)c;
    } else if (c < 0x800) {
        text += (char)(0xC0 | (c >> 6));
        text += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += (char)(0xE0 | (c >> 12));
        text += (char)(0x80 | ((c >> 6) & 0x3F));
        text += (char)(0x80 | (c & 0x3F));
    } else {
        text += (char)(0xF0 | (c >> 18));
        text += (char)(0x80 | ((c >> 12) & 0x3F));
        text += (char)(0x80 | ((c >> 6) & 0x3F));
        text += (char)(0x80 | (c & 0x3F));
    }
}

// The character at text[at], advancing at past it; U+FFFD for a byte that does not start a
// well-formed sequence (Utf8SequenceLength 0), which is then skipped alone.
char32_t NextUtf8(const std::string& text, size_t& at)
{
    // Validation is left to Utf8SequenceLength, so the decode below can trust every continuation
    // byte. A bad byte costs one U+FFFD and only that byte, and the next byte is tried afresh.
    size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
        at++;
        return 0xFFFD;
    }
    unsigned char lead = (unsigned char)text[at];
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; i++)
        c = (c << 6) | ((unsigned char)text[at + i] & 0x3F);
    at += length;
    return c;
}

} // namespace

size_t Utf8SequenceLength(const std::string& text, size_t at)
{
    unsigned char lead = (unsigned char)text[at];
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 can only start overlong forms, and 0xF5-0xFF can only start values past
    // U+10FFFF. Those bytes, and stray continuation bytes 0x80-0xBF, get length 0 at once.
    size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    char32_t c = lead & (0x7F >> length);
    for (size_t i = 1; i < length; i++) {
        unsigned char next = (unsigned char)text[at + i];
        if ((next & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (next & 0x3F);
    }
    // These are the smallest code points each length may carry: E0 80 80 decodes to 0 and is
    // overlong, and ED A0 80 decodes to U+D800, a surrogate; both are rejected.
    static const char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

bool KnowsCodePage(int codePage)
{
    return codePage == 1252;
}

char16_t WindowsUppercase(char16_t unit)
{
    return UppercaseTable()[unit];
}

std::u16string UnicodeNameKey(const std::u16string& name)
{
    std::u16string key(name);
    FoldUnits(key);
    return key;
}

void FoldUnits(std::u16string& text)
{
    const char16_t* table = UppercaseTable();
    for (char16_t& unit : text)
        unit = table[unit];
}

bool Utf8ToUtf16(const std::string& utf8, std::u16string& text)
{
    text.clear();
    text.reserve(utf8.size());
    bool wellFormed = true;
    for (size_t at = 0; at < utf8.size();) {
        if ((unsigned char)utf8[at] < 0x80) { // ASCII, most of every name: one unit
            text += (char16_t)(unsigned char)utf8[at++];
            continue;
        }
        if (Utf8SequenceLength(utf8, at) == 0)
            wellFormed = false;
        char32_t c = NextUtf8(utf8, at);
        // Beyond the BMP, the code point minus 0x10000 is split into its high and low ten bits:
        // U+1F600 gives 0xD83D 0xDE00.
        if (c >= 0x10000) {
            text += (char16_t)(0xD800 + ((c - 0x10000) >> 10));
            text += (char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            text += (char16_t)c;
        }
    }
    return wellFormed;
}

char16_t WindowsByteKey(unsigned char byte, int codePage)
{
    (void)codePage; // 1252 is the only one known
    // The byte's character is folded by the same table as UTF-16 names, so a byte name and a
    // UTF-16 name holding the same characters get equal keys.
    return UppercaseTable()[Windows1252Character(byte)];
}

std::u16string WindowsNameKey(const std::string& name, int codePage)
{
    std::u16string key;
    key.reserve(name.size());
    for (unsigned char byte : name)
        key += WindowsByteKey(byte, codePage);
    return key;
}

std::string WindowsNameKeyText(const std::string& name, int codePage)
{
    std::string text;
    for (char16_t c : WindowsNameKey(name, codePage))
        AppendUtf8(text, c);
    return text;
}

std::string AnsiToUtf8(const std::string& ansi, int codePage)
{
    (void)codePage; // 1252 is the only one known
    std::string text;
    text.reserve(ansi.size());
    for (size_t at = 0; at < ansi.size();) {
        // A run of ASCII is the same bytes in UTF-8: appended whole.
        size_t end = at;
        // Only bytes of 0x80 and above are converted, one at a time: "Caf\xE9" appends "Caf"
        // whole, then C3 A9.
        while (end < ansi.size() && (unsigned char)ansi[end] < 0x80)
            end++;
        text.append(ansi, at, end - at);
        if (end < ansi.size())
            AppendUtf8(text, Windows1252Character((unsigned char)ansi[end++]));
        at = end;
    }
    return text;
}

bool IsUndefinedAnsiByte(unsigned char byte, int codePage)
{
    (void)codePage; // 1252 is the only one known
    char16_t character = Windows1252Character(byte);
    // Bytes below 0x80 and from 0xA0 up map outside 0x80-0x9F, so only a high byte whose table
    // entry is the control character of its own number is counted.
    return character >= 0x80 && character <= 0x9F;
}

std::string AnsiToShownUtf8(const std::string& ansi, int codePage)
{
    std::string text;
    text.reserve(ansi.size());
    for (unsigned char byte : ansi) {
        if (IsUndefinedAnsiByte(byte, codePage)) {
            static const char kHex[] = "0123456789ABCDEF";
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0xF];
        } else {
            AppendUtf8(text, Windows1252Character(byte));
        }
    }
    return text;
}

bool Utf8ToAnsi(const std::string& utf8, std::string& ansi, int codePage)
{
    (void)codePage; // 1252 is the only one known
    ansi.clear();
    bool spelled = true;
    for (size_t at = 0; at < utf8.size();) {
        // One decoded character gives one output byte, with no best fit. The U+FFFD from a
        // malformed byte, and any character beyond the BMP, have no byte, so each gives a single
        // '?'.
        int byte = Windows1252Byte(NextUtf8(utf8, at));
        if (byte < 0) {
            spelled = false;
            byte = '?';
        }
        ansi += (char)byte;
    }
    return spelled;
}

unsigned char AnsiByteOfUnit(char16_t unit, int codePage)
{
    (void)codePage; // 1252 is the only one known
    int byte = Windows1252Byte(unit);
    if (byte >= 0)
        return (unsigned char)byte;
    const BestFit* end = kBestFit1252 + sizeof kBestFit1252 / sizeof kBestFit1252[0];
    // lower_bound is a binary search, so it relies on kBestFit1252 being sorted by unit. The first
    // entry not below the unit is used only when it is that unit; otherwise the result is '?'.
    const BestFit* found = std::lower_bound(
        kBestFit1252, end, unit, [](const BestFit& fit, char16_t u) { return fit.unit < u; });
    return found != end && found->unit == unit ? found->byte : (unsigned char)'?';
}

bool Utf8ToAnsiBestFit(const std::string& utf8, std::string& ansi, int codePage)
{
    std::u16string units;
    // Decoding to UTF-16 first makes the conversion go unit by unit. A character beyond the BMP
    // becomes two surrogate units and so two bytes, and each malformed byte becomes one U+FFFD and
    // so one byte.
    bool spelled = Utf8ToUtf16(utf8, units);
    ansi.clear();
    ansi.reserve(units.size());
    for (char16_t unit : units) {
        if (Windows1252Byte(unit) < 0)
            spelled = false;
        ansi += (char)AnsiByteOfUnit(unit, codePage);
    }
    return spelled;
}

int CompareWindowsNames(const std::string& left, const std::string& right, int codePage)
{
    // The u16string compare orders units as unsigned numbers, so names that differ only in case
    // compare 0, and the others are ordered by their uppercase units.
    return WindowsNameKey(left, codePage).compare(WindowsNameKey(right, codePage));
}

std::string WindowsNameRule(int codePage)
{
    return "letter case ignored as Windows ignores it (each character's simple uppercase, code "
           "page " + std::to_string(codePage) + ")";
}

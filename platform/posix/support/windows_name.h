// When two names are one name to Windows, and in which order Windows lists them: the one rule
// for both, used by the stand-in's searches and store, and by folvane-check.
//
// Windows keeps names in Unicode (UTF-16). NTFS compares file names, and the registry the
// spooler's driver keys, by replacing each UTF-16 unit with its uppercase and comparing the units
// by number; a folder lists its names in that order. The uppercase is Unicode's simple mapping
// (one character for one: "ß" stays "ß", so "Straße" and "STRASSE" stay two names), taken for
// case pairs alone, as in Windows' own table: "é" and "É" are one, so are "ǆ" and "Ǆ", "σ" and
// "Σ"; a variant that only shares an uppercase stays itself (final "ς", micro "µ", title-case
// "ǅ", dotless "ı", long "ſ"), so no letter outside ASCII folds onto an ASCII one. Wine's file
// layer folds the same way (tests/wine/test_wine_names.py). The table covers the whole Basic
// Multilingual Plane (simple_uppercase_table.inc, made by make_simple_uppercase.py), not only
// the characters one code page can spell: a file name from a zip may hold any of them.
//
// Samba's print server (4.17) ignores the case of driver names by a table of its own, which is
// not this rule everywhere: it agrees on every character Windows-1252 can spell, so on every
// name the program registers, but it takes "Pair ς" and "Pair Σ" for one driver (the second
// replaces the first, under the first's name), where Windows keeps two. It keeps µ and Μ, ı and
// I apart, as Windows does. Names outside 1252 never reach it from the program.
//
// A program that calls the A functions names things in the ANSI code page: its bytes are read as
// the code page's characters first (AnsiToUtf8 below), then folded.
//
// Not the A-Z rule of setup/no_case.h: the program compares its removal prefixes that way, and
// those must stay as the program has them.
#ifndef FOLVANE_PLATFORM_POSIX_SUPPORT_WINDOWS_NAME_H
#define FOLVANE_PLATFORM_POSIX_SUPPORT_WINDOWS_NAME_H

#include <stddef.h>

#include <string>

// The ANSI code page of the stand-in machine, and the one folvane-check assumes unless told.
const int kDefaultCodePage = 1252;

// True for the code pages the rule knows: 1252 (Western European) alone for now.
bool KnowsCodePage(int codePage);

// One UTF-16 unit's simple uppercase under the rule; a surrogate stays as it is.
char16_t WindowsUppercase(char16_t unit);

// A Unicode name as NTFS and the spooler key it: each unit upper-cased.
std::u16string UnicodeNameKey(const std::u16string& name);

// UnicodeNameKey in place.
void FoldUnits(std::u16string& text);

// The length of the well-formed UTF-8 sequence at text[at] (at < text.size()), or 0 when none
// starts there: an overlong form, a surrogate, past U+10FFFF, a stray continuation byte, or cut
// short.
size_t Utf8SequenceLength(const std::string& text, size_t at);

// UTF-8 text as UTF-16 (a character beyond the BMP as its surrogate pair). False when the text
// is not well-formed UTF-8: each byte that breaks it became U+FFFD.
bool Utf8ToUtf16(const std::string& utf8, std::u16string& text);

// The key of one byte of a name in the ANSI code page: its character, upper-cased.
char16_t WindowsByteKey(unsigned char byte, int codePage = kDefaultCodePage);

// The name as the spooler keys it: each byte's character in codePage, upper-cased. A character
// whose uppercase the code page cannot spell (ƒ, whose uppercase is Ƒ) keeps
// the uppercase all the same, so it equals no other byte's character, only itself. codePage must
// be one KnowsCodePage accepts.
std::u16string WindowsNameKey(const std::string& name, int codePage = kDefaultCodePage);

// The key as UTF-8 text: what a store keeps beside the name, so that the database itself says
// which names are one ("KALDORAN CAFÉ PS").
std::string WindowsNameKeyText(const std::string& name, int codePage = kDefaultCodePage);

// <0, 0 or >0 as the keys of left and right compare; 0 when Windows takes them for one name.
int CompareWindowsNames(const std::string& left, const std::string& right,
                        int codePage = kDefaultCodePage);

// Text between the ANSI code page and Unicode, as Windows converts it. Into Unicode
// (MultiByteToWideChar) every byte of the code page is one character, the five bytes 1252 leaves
// undefined included (as the control character of the same number). Out of it
// (WideCharToMultiByte) each UTF-16 unit becomes one byte: its own where the code page spells
// it; else, with best fit (as every A function hands a name out), the byte of a character that
// looks like it where Windows has one (best_fit_table.inc, Windows' own answers: "Ā" as "A",
// "Ω" as "O", full-width "＂" as '"', DIVISION SLASH "∕" as '/'); else '?', the code page's
// default character (so "日本" as "??", and a character beyond the BMP, two units, as "??").
// A name so converted still names something and is never dropped; converted back it names the
// file of that spelling, not the one it came from: "A.PPD" opens A.PPD, and no file at all when
// only "Ā.PPD" is there (2), as on Windows. codePage must be one KnowsCodePage accepts.

// The ANSI bytes as UTF-8.
std::string AnsiToUtf8(const std::string& ansi, int codePage = kDefaultCodePage);

// True for a byte the code page leaves undefined (five in 1252): no character stands for it, so
// AnsiToUtf8 gives the control character of its number.
bool IsUndefinedAnsiByte(unsigned char byte, int codePage = kDefaultCodePage);

// The ANSI bytes as UTF-8 for people and scripts (spoolctl, the run report): AnsiToUtf8, but a
// byte the code page leaves undefined as the text \xNN (upper-case hex), which a reader sees.
std::string AnsiToShownUtf8(const std::string& ansi, int codePage = kDefaultCodePage);

// UTF-8 text in the code page without best fit (WideCharToMultiByte with
// WC_NO_BEST_FIT_CHARS, what a tool asks for to see whether a name survives): a character the
// code page cannot spell becomes one '?'. False when a character could not be spelled or the
// text is not UTF-8 (each byte that breaks it became '?'): what WideCharToMultiByte reports
// through its "used default char" flag. ansi is filled either way.
bool Utf8ToAnsi(const std::string& utf8, std::string& ansi, int codePage = kDefaultCodePage);

// UTF-8 text in the code page as an A function hands it out: with best fit, then '?', unit by
// unit (each byte that breaks UTF-8 as '?'). False when any character is not spelled as itself.
bool Utf8ToAnsiBestFit(const std::string& utf8, std::string& ansi,
                       int codePage = kDefaultCodePage);

// The byte an A function hands one UTF-16 unit out as: its own, its best fit, or '?'.
unsigned char AnsiByteOfUnit(char16_t unit, int codePage = kDefaultCodePage);

// How the rule is named in messages, e.g. "letter case ignored as Windows ignores it
// (each character's simple uppercase, code page 1252)".
std::string WindowsNameRule(int codePage = kDefaultCodePage);

#endif

// When two names are one name to Windows: the rule the spooler uses for driver names (each
// driver is a registry key named after it, and key names are compared without regard to case)
// and NTFS uses for file names. Samba's print server follows it too. The name's bytes are read
// in an ANSI code page, each character is replaced by its simple uppercase (one character for
// one, Unicode's simple mapping: "ß" stays "ß", so "Straße" and "STRASSE" stay two names), and
// the results are compared character by character.
//
// Not the A-Z rule of setup/no_case.h: the program compares its removal prefixes that way, and
// those must stay as the program has them.
#ifndef FOLVANE_PLATFORM_POSIX_WINDOWS_NAME_H
#define FOLVANE_PLATFORM_POSIX_WINDOWS_NAME_H

#include <string>

// The ANSI code page of the stand-in machine, and the one folvane-check assumes unless told.
const int kDefaultCodePage = 1252;

// True for the code pages the rule knows: 1252 (Western European) alone for now.
bool KnowsCodePage(int codePage);

// The name as the spooler keys it: each byte's character in codePage, upper-cased. A character
// whose uppercase the code page cannot spell (µ, whose uppercase is the Greek capital mu) keeps
// the uppercase all the same, so it equals no other byte's character, only itself. codePage must
// be one KnowsCodePage accepts.
std::u16string WindowsNameKey(const std::string& name, int codePage = kDefaultCodePage);

// The key as UTF-8 text: what a store keeps beside the name, so that the database itself says
// which names are one ("KALDORAN CAFÉ PS").
std::string WindowsNameKeyText(const std::string& name, int codePage = kDefaultCodePage);

// <0, 0 or >0 as the keys of left and right compare; 0 when Windows takes them for one name.
int CompareWindowsNames(const std::string& left, const std::string& right,
                        int codePage = kDefaultCodePage);

// Text between the ANSI code page and Unicode, as Windows' A functions convert it
// (MultiByteToWideChar and WideCharToMultiByte without best fit): every byte of the code page is
// one character, the five bytes 1252 leaves undefined included (as the control character of the
// same number); a character the code page cannot spell becomes one '?', so that a name holding
// one still names something and is never dropped. codePage must be one KnowsCodePage accepts.

// The ANSI bytes as UTF-8.
std::string AnsiToUtf8(const std::string& ansi, int codePage = kDefaultCodePage);

// UTF-8 text in the code page. False when a character could not be spelled (it became '?') or
// the text is not UTF-8 (each byte that breaks it became '?'): what WideCharToMultiByte reports
// through its "used default char" flag. ansi is filled either way.
bool Utf8ToAnsi(const std::string& utf8, std::string& ansi, int codePage = kDefaultCodePage);

// How the rule is named in messages, e.g. "letter case ignored as Windows ignores it
// (each character's simple uppercase, code page 1252)".
std::string WindowsNameRule(int codePage = kDefaultCodePage);

#endif

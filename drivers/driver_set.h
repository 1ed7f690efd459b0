// What the product's driver folder is made of and how its earlier drivers are known. The setup
// works by these rules and the folder checker judges a folder by them, so they are written once,
// here: a checker with rules of its own would drift from the setup without a test noticing.
#ifndef FOLVANE_DRIVERS_DRIVER_SET_H
#define FOLVANE_DRIVERS_DRIVER_SET_H

#include <stddef.h>

#include "platform/platform.h"

// The searches of the two passes: the driver's own files, then one PPD per printer model.
extern const char kDriverFilePattern[]; // "PS*.*"
extern const char kPpdPattern[];        // "*.PPD"

// The files every registration names, found by these names in the driver directory.
extern const char kDriverFileName[];    // "PSCRIPT.DLL", the driver file
extern const char kConfigFileName[];    // "PSCRPTUI.DLL", the configuration file

// The version every driver is registered with.
extern const DWORD kDriverVersion;      // 9999

// The PPD keyword whose quoted value names the model.
extern const char kNickNameKeyword[];   // "*NickName"

// Whether a PPD line (or the start of one) opens with the keyword, A to Z in either case and
// nothing else folded: the test the setup puts each line to, and the checker with it.
int IsNickNameLine(const char* line);

// The name prefixes of the product's drivers, each compared over its own length, A to Z in
// either case and nothing else folded; a NULL ends the list.
extern const char* const kOldDriverPrefixes[];

// Whether a search entry is one that a pass copies: folders are passed over.
int IsCopiedEntry(const WIN32_FIND_DATAA* entry);

// Whether a name the search handed out is a name alone, which joined to a folder stays in it:
// not empty, not "." or "..", and holding no '\\', '/' or ':'. The A functions hand out a letter
// the code page lacks as its best fit, so a file named with a division slash (U+2215) or a
// full-width reverse solidus (U+FF3C) comes back holding '/' or '\\', and "..<that>evil.PPD"
// joined as it stands leads a copy out of the folder; after a folder, "C:evil.PPD" names a
// stream of the file "C", not a file of that folder. A double-byte character's trail byte may be
// 0x5C, the byte of '\\': it is part of that character, never a separator.
int IsNameAlone(const char* name);

#endif

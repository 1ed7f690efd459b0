// Whether Windows can hold a file or folder under a name made elsewhere (a Linux folder that is
// zipped and unpacked on Windows). The one rule for names the checker reports and the package
// command obeys: the package command refuses a folder the checker finds an error in, and keeps
// no name rule of its own.
#ifndef FOLVANE_TOOLS_CHECK_WINDOWS_FILE_NAME_H
#define FOLVANE_TOOLS_CHECK_WINDOWS_FILE_NAME_H

#include <string>

// Why no Windows folder can hold an entry of this name exactly, in words a message can quote
// ("NUL is a device's name on Windows"); empty when one can. name is the name as it is here:
// its bytes, UTF-8 as a zip carries it. Refused, the first that applies:
//   - a name that is not UTF-8: no zip carries it as it is;
//   - one of < > : " / \ | ? *, or a control character (below 0x20);
//   - a last dot or blank, which Windows drops when it makes the file;
//   - a device's name: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-COM9, LPT1-LPT9, and COM or
//     LPT followed by a superscript 1, 2 or 3 (Windows reads those as digits), in any letter
//     case, alone or before a dot (NUL.PPD, CON.tar.gz) or blanks (NUL .PPD). COM0 and LPT0 are
//     names like any other: Microsoft's "Naming Files, Paths, and Namespaces" does not reserve
//     them.
std::string WhyWindowsCannotHold(const std::string& name);

// The device Windows opens for a file of this name (UTF-8), by the rule above ("NUL" for
// "nul.ppd"); empty when the name is no device's.
std::string WindowsDeviceName(const std::string& name);

#endif

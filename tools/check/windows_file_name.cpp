#include "tools/check/windows_file_name.h"

#include <stdio.h>
#include <string.h>

#include "platform/posix/support/windows_name.h"

namespace {

const char kNotInAName[] = "<>:\"/\\|?*";

// The names Windows opens as devices, upper case. A superscript digit is its UTF-8 here: the
// name is judged as the zip carries it.
const char* const kDevices[] = {
    "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
    "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
    "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3",
    "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
    "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3",
};

// The part of a name Windows takes for a device's: up to the first dot, without the blanks
// before it, a-z folded to A-Z (no other letter folds into a device's name).
std::string DevicePart(const std::string& name)
{
    std::string base = name.substr(0, name.find('.'));
    base.erase(base.find_last_not_of(' ') + 1);
    for (char& c : base)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return base;
}

} // namespace

std::string WhyWindowsCannotHold(const std::string& name)
{
    std::u16string unicode;
    if (!Utf8ToUtf16(name, unicode))
        return "the name is not UTF-8, so no zip carries it as it is";
    for (char c : name) {
        if (c != '\0' && strchr(kNotInAName, c) != NULL)
            return std::string("the name holds '") + c +
                   "', which Windows does not allow in a name";
        if ((unsigned char)c < 0x20) {
            char number[8];
            snprintf(number, sizeof number, "0x%02X", (unsigned char)c);
            return std::string("the name holds the control character ") + number +
                   ", which Windows does not allow in a name";
        }
    }
    if (!name.empty() && name.back() == '.')
        return "the name ends in a dot, which Windows drops";
    if (!name.empty() && name.back() == ' ')
        return "the name ends in a blank, which Windows drops";
    std::string device = WindowsDeviceName(name);
    if (!device.empty())
        return device + " is a device's name on Windows";
    return std::string();
}

std::string WindowsDeviceName(const std::string& name)
{
    std::string device = DevicePart(name);
    for (const char* reserved : kDevices)
        if (device == reserved)
            return device;
    return std::string();
}

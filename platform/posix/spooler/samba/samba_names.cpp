#include "platform/posix/spooler/samba/samba_names.h"

#include <string.h>

#include "platform/posix/support/windows_name.h"

namespace {

// rpcclient reads a command line with fgets into a buffer of BUFSIZ (8,192) bytes.
const size_t kLongestLine = 8191;
// The longest driver name Samba's registry keeps, in UTF-8 bytes.
const size_t kLongestName = 255;

// Whether rpcclient carries text unchanged as one field.
bool CarriesUnchanged(const std::string& text)
{
    // The server takes "NULL" in any letter case for no field; no character outside ASCII folds
    // onto an ASCII letter under Windows' rule, so the rule catches every spelling of it.
    if (text.empty() || CompareWindowsNames(text, "NULL") == 0)
        return false;
    for (unsigned char byte : text) {
        if (byte < 0x20 || byte == 0x7f || strchr("\"'\\:;", byte) != NULL)
            return false;
        // Windows-1252 leaves these undefined.
        if (byte == 0x81 || byte == 0x8d || byte == 0x8f || byte == 0x90 || byte == 0x9d)
            return false;
    }
    return true;
}

} // namespace

bool SambaCarries(const std::string& text)
{
    return CarriesUnchanged(text) && AnsiToUtf8(text).size() <= kLongestName;
}

bool SambaCarriesFileName(const std::string& name)
{
    return SambaCarries(name) && name.find_first_of("*?<>|") == std::string::npos;
}

bool SambaCommandFits(const std::string& utf8Command)
{
    return utf8Command.size() <= kLongestLine && utf8Command.find('\n') == std::string::npos;
}

// Text as a JSON string (RFC 8259), for the run report. The document must stay UTF-8 whatever a
// native path holds, so a byte that is not part of well-formed UTF-8 is written as the text \xNN,
// as spoolctl shows it, instead of passing through and making the whole document unreadable.
#ifndef FOLVANE_PLATFORM_POSIX_REPORT_JSON_TEXT_H
#define FOLVANE_PLATFORM_POSIX_REPORT_JSON_TEXT_H

#include <string>

// The text in double quotes: '"' and '\' escaped, the control characters U+0000 to U+001F as
// \b \f \n \r \t or \u00XX, everything else of well-formed UTF-8 as it is.
std::string JsonString(const std::string& utf8);

#endif

// Where a link leads, as the Windows checker's link warning names it.
#ifndef FOLVANE_TOOLS_CHECK_LINK_TARGET_H
#define FOLVANE_TOOLS_CHECK_LINK_TARGET_H

#include <string>

// The final path of a link's target as GetFinalPathNameByHandleW gives it (UTF-8 here), as a
// person writes it: \\?\C:\D\A.PPD as C:\D\A.PPD, \\?\UNC\server\share\A.PPD as
// \\server\share\A.PPD. A path the prefix is needed for (\\?\Volume{...}\, a device) is kept
// as it is, and so is a path without the prefix.
std::string ShownLinkTarget(const std::string& finalPath);

#endif

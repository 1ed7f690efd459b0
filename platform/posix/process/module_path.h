// The running binary's own path, for the stand-in's parts that need its folder (GetModuleFileNameA,
// the Samba channel's free-space proof).
#ifndef FOLVANE_PLATFORM_POSIX_PROCESS_MODULE_PATH_H
#define FOLVANE_PLATFORM_POSIX_PROCESS_MODULE_PATH_H

#include <string>

// The binary's real path as the kernel gives it (bytes, '/' separators); 0 or the errno.
int RunningBinaryPath(std::string& path);

#endif

// The C runtime's fopen, as the program meets it on Windows. The program reads each PPD with
// fopen, on a path it built from the names the A functions gave it: on Windows the C runtime
// takes that path in the ANSI code page, with backslashes or slashes, and NTFS finds the file
// whatever its letter case. The C library here would take the same bytes as UTF-8 and exact, and
// miss "Caf\xE9.PPD" on a disk that holds Café.PPD.
//
// Put in at the link, not in the program's sources or in platform.h: the program's calls to
// fopen are sent here by the linker's --wrap=fopen for folvane-setup alone (CMakeLists.txt), so
// the core compiles to the same code for Windows, Linux and the tests' fake platform, and the
// stand-in's own tools keep the C library's fopen.
#include <errno.h>
#include <stdio.h>

#include <string>

#include "platform/posix/files/existing_names.h"
#include "platform/posix/support/native_path.h"

extern "C" FILE* __real_fopen(const char* path, const char* mode);

extern "C" FILE* __wrap_fopen(const char* path, const char* mode)
{
    if (path == NULL)
        return __real_fopen(path, mode);
    std::string native = NativePath(path);
    // A file opened for reading is never made: the name as asked is tried first, and only a
    // miss is looked up in its folder (one system call a PPD less; a mode that may create a file
    // looks first, so that it writes the file of another letter case that is there).
    if (mode != NULL && mode[0] == 'r') {
        FILE* file = __real_fopen(native.c_str(), mode);
        if (file != NULL || errno != ENOENT)
            return file;
        std::string existing = ExistingPath(native);
        if (existing == native) {
            errno = ENOENT;
            return NULL;
        }
        return __real_fopen(existing.c_str(), mode);
    }
    return __real_fopen(ExistingPath(native).c_str(), mode);
}

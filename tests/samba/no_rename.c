/* Preloaded into a private smbd: the rename of a regular file is refused with EPERM, as a share
   over a file system or a module that refuses renames would, while creating, writing and removing
   files still work. Samba's client library replaces a file by removing it and renaming the new
   one onto its name, so each upload needs the rename. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

static int a_file(int directory, const char *path)
{
    struct stat status;
    return fstatat(directory, path, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

int renameat(int from_directory, const char *from, int to_directory, const char *to)
{
    static int (*real)(int, const char *, int, const char *);
    if (real == NULL)
        real = (int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");
    if (a_file(from_directory, from)) {
        errno = EPERM;
        return -1;
    }
    return real(from_directory, from, to_directory, to);
}

int renameat2(int from_directory, const char *from, int to_directory, const char *to,
              unsigned int flags)
{
    static int (*real)(int, const char *, int, const char *, unsigned int);
    if (real == NULL)
        real = (int (*)(int, const char *, int, const char *, unsigned int))dlsym(RTLD_NEXT,
                                                                                  "renameat2");
    if (a_file(from_directory, from)) {
        errno = EPERM;
        return -1;
    }
    return real(from_directory, from, to_directory, to, flags);
}

int rename(const char *from, const char *to)
{
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

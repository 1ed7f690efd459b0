// A file descriptor that closes itself, so that a function with several ways out cannot leave
// one open on any of them. Header-only: a destructor and nothing else.
#ifndef FOLVANE_PLATFORM_POSIX_SUPPORT_DESCRIPTOR_H
#define FOLVANE_PLATFORM_POSIX_SUPPORT_DESCRIPTOR_H

#include <unistd.h>

#include <string>

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int d) : fd(d) {}
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    // The path that names the open file itself through /proc, whatever its name now (or with
    // none, as an unnamed file has): for linkat and for opening it again.
    std::string SelfPath() const { return "/proc/self/fd/" + std::to_string(fd); }
};

#endif

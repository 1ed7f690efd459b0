/*
 * Writes a buffer in full to a descriptor, resuming after short writes and EINTR. AppendLine opens
 * the log afresh with O_APPEND for each line and ignores any failure.
 */
#include "platform/posix/support/write_all.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

int WriteAll(int fd, const char* data, size_t size)
{
    for (size_t done = 0; done < size;) {
        ssize_t put = write(fd, data + done, size - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += (size_t)put;
    }
    return 0;
}

void AppendLine(const char* path, const std::string& line)
{
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    WriteAll(fd, line.data(), line.size());
    close(fd);
}

// Writing a whole text, which write() alone does not promise: to a descriptor, and as one line
// appended to a log that other processes may be appending to at the same time.
#ifndef FOLVANE_PLATFORM_POSIX_SUPPORT_WRITE_ALL_H
#define FOLVANE_PLATFORM_POSIX_SUPPORT_WRITE_ALL_H

#include <stddef.h>

#include <string>

// Writes size bytes of data to fd, again after a signal or a short write; 0 or the errno of the
// write that failed.
int WriteAll(int fd, const char* data, size_t size);

// Appends line (with its line end) to the file at path, creating it. One open with O_APPEND and,
// short of a full disk, one write, so that the lines of processes sharing the file never mix.
// A log that cannot be written is passed over: the call it records goes on as it would without.
void AppendLine(const char* path, const std::string& line);

#endif

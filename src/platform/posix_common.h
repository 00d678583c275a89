// What the POSIX platform files share. Not for use outside the platform
// layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

#include "platform/directories.h"
#include "platform/places.h"

struct Directory {
    int fd;
};

// statfs(2)'s f_type of any file system served through FUSE.
inline constexpr unsigned long kFuseMagic = 0x65735546;

// dir's descriptor; AT_FDCWD for null, the current directory.
int fd_of(const Directory* dir);

// A Directory over fd, which it then owns; null with errno set (fd closed)
// when memory is lacking.
Directory* directory_over(int fd);

// Closes fd, keeping errno.
void close_keeping_errno(int fd);

// A stream over fd in mode; when none can be had, fd is closed and errno
// kept from fdopen's failure.
std::FILE* stream_from_fd(int fd, const char* mode);

// open_for_reading for name within the directory dirfd, following a link
// at its end only with follow.
std::FILE* open_reading_at(int dirfd, const char* name, bool follow, std::uint64_t* size);

// The length of a temporary file's name: kTempPrefix and six characters.
inline constexpr std::size_t kTempNameLength = sizeof kTempPrefix - 1 + 6;

// Creates a new file named kTempPrefix and six random characters in dir,
// exclusively, with mode (less the umask), and stores its name (at most
// kTempNameLength bytes and a zero) in name. Returns its descriptor, open
// for reading and writing; -1 with errno set.
int create_unique(int dir, char* name, mode_t mode);

/*
 * Wraps raw descriptors as directories and streams, and creates temporary files. A descriptor
 * handed to a wrapper is given up even on failure, so the caller must not close it again. Failures
 * are told through errno, which cleanup must not overwrite.
 */
#include "platform/posix_common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

int fd_of(const Directory* dir)
{
    return dir != nullptr ? dir->fd : AT_FDCWD;
}

Directory* directory_over(int fd)
{
    auto* dir = static_cast<Directory*>(std::malloc(sizeof(Directory)));
    if (dir == nullptr) {
        // Closed before errno is set, since close may change errno itself.
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    dir->fd = fd;
    return dir;
}

void close_keeping_errno(int fd)
{
    int saved = errno;
    close(fd);
    errno = saved;
}

std::FILE* stream_from_fd(int fd, const char* mode)
{
    std::FILE* file = fdopen(fd, mode);
    if (file == nullptr)
        close_keeping_errno(fd);
    return file;
}

int create_unique(int dir, char* name, mode_t mode)
{
    static const char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Sets apart fallback names that one process asks for within the same second.
    static unsigned long counter;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
            // No entropy yet: the exclusive create keeps the name unique.
            unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761u ^
                                static_cast<unsigned long>(std::time(nullptr)) ^ ++counter;
            for (unsigned char& byte : random) {
                mix = mix * 6364136223846793005u + 1442695040888963407u;
                // Taken from the higher bits, as the low bits of such a generator repeat after
                // short cycles.
                byte = static_cast<unsigned char>(mix >> 33);
            }
        }
        std::memcpy(name, kTempPrefix, sizeof kTempPrefix - 1);
        // The remainder by 62 picks the letter: byte 100 gives index 38, 'M'.
        for (std::size_t i = 0; i < 6; ++i)
            name[sizeof kTempPrefix - 1 + i] = kLetters[random[i] % (sizeof kLetters - 1)];
        name[kTempNameLength] = '\0';
        int fd = openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a taken name is worth another try.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

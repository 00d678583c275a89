// Files on POSIX systems: reading by position and the facts of a handle.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/posix_common.h"
#include "platform/spellings.h"

PathStyle path_style()
{
    return PathStyle::posix;
}

const char* base_name(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

FileHandle handle_of(std::FILE* stream)
{
    int fd = stream != nullptr ? fileno(stream) : -1;
    return fd >= 0 ? fd : kNoHandle;
}

bool facts_of(FileHandle handle, FileFacts* facts)
{
    *facts = FileFacts{FileKind::other, {}, 0, false};
    struct stat info;
    if (handle == kNoHandle) {
        errno = EBADF;
        return false;
    }
    if (fstat(static_cast<int>(handle), &info) != 0)
        return false;
    facts->kind = S_ISREG(info.st_mode)   ? FileKind::regular
                  : S_ISDIR(info.st_mode) ? FileKind::directory
                  : S_ISLNK(info.st_mode) ? FileKind::link
                                          : FileKind::other;
    facts->identity = {true, true, static_cast<std::uint64_t>(info.st_dev),
                       static_cast<std::uint64_t>(info.st_ino), 0};
    facts->mode = static_cast<std::uint32_t>(info.st_mode & 07777);
    // A file system of the kernel's own keeps one number for a file; one
    // served through FUSE numbers what it is asked for, a card's file once
    // per spelling. Where the kind cannot be had, it may.
    struct statfs kind;
    facts->numbered_per_spelling = S_ISREG(info.st_mode) &&
                                   (fstatfs(static_cast<int>(handle), &kind) != 0 ||
                                    static_cast<unsigned long>(kind.f_type) == kFuseMagic);
    return true;
}

FileHandle open_handle(const char* path, bool follow)
{
    // O_PATH: no permission on the file itself is needed, nothing is read,
    // and a FIFO or a device is never opened as one.
    int fd = open(path, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    return fd >= 0 ? fd : kNoHandle;
}

void close_handle(FileHandle handle)
{
    if (handle != kNoHandle)
        close_keeping_errno(static_cast<int>(handle));
}

bool system_path_of(FileHandle handle, char* path, std::size_t size)
{
    if (handle == kNoHandle || size < 2)
        return false;
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", static_cast<int>(handle));
    ssize_t length = readlink(link, path, size - 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= size - 1 || path[0] != '/')
        return false;  // none, cut short, or no file ("pipe:[7]")
    // A file since removed keeps its last path, " (deleted)" after it:
    // no file under a name now.
    path[length] = '\0';
    return true;
}

bool spellings_found(const char* system_path, std::uint64_t device, const char* other_name)
{
    struct Lookup {
        std::uint64_t device;
    } lookup{device};
    auto regular_there = [](const char* spelled, void* context) {
        struct stat seen;
        return stat(spelled, &seen) == 0 && S_ISREG(seen.st_mode) &&
               static_cast<std::uint64_t>(seen.st_dev) == static_cast<Lookup*>(context)->device;
    };
    auto start = static_cast<std::size_t>(base_name(system_path) - system_path);
    return found_in_other_spellings(system_path, start, other_name, regular_there, &lookup);
}

std::FILE* open_for_reading(const char* path, std::uint64_t* size)
{
    return open_reading_at(AT_FDCWD, path, true, size);
}

bool read_at(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t count,
             std::size_t* got)
{
    int fd = fileno(file);
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *got = done;
            return false;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    *got = done;
    return true;
}

bool seek_to(std::FILE* stream, std::uint64_t offset)
{
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool stamp_of(std::FILE* file, FileStamp* stamp)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0)
        return false;
    *stamp = {static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec,
              info.st_mtim.tv_nsec};
    return true;
}

int failed_errno()
{
    return errno != 0 ? errno : EIO;
}

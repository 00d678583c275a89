// Directories held open on POSIX systems: descriptors, and every file
// reached through one relative to it (openat, fdopendir), links not
// followed.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/directories.h"
#include "platform/posix_common.h"

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the directory part within dir, or makes it first with maker (told
// of it when made). -1 with errno set.
int open_component(int dir, const char* part, const DirectoryMaker* maker, const char* shown,
                   std::size_t length)
{
    int next = openat(dir, part, kDirectoryFlags);
    if (next >= 0 || errno != ENOENT || maker == nullptr)
        return next;
    // Made where the one before was opened: nothing on the way can be
    // swapped in between. One made meanwhile by another is taken as found,
    // but never a link.
    bool made = mkdirat(dir, part, 0777) == 0;
    if (made || errno == EEXIST)
        next = openat(dir, part, kDirectoryFlags);
    if (made && next >= 0)
        maker->made(maker->context, shown, length);
    return next;
}

} // namespace

Directory* open_directory(const char* path)
{
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? directory_over(fd) : nullptr;
}

Directory* duplicate_directory(const Directory* dir)
{
    int fd = dir != nullptr ? fcntl(dir->fd, F_DUPFD_CLOEXEC, 0)
                            : open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? directory_over(fd) : nullptr;
}

void close_directory(Directory* dir)
{
    if (dir == nullptr)
        return;
    close_keeping_errno(dir->fd);
    std::free(dir);
}

Directory* open_way(const Directory* base, const char* name, const char** last,
                    const DirectoryMaker* maker, const char* shown, std::size_t offset)
{
    int dir = fd_of(base);
    const char* component = name;
    for (const char* slash; (slash = std::strchr(component, '/')) != nullptr;
         component = slash + 1) {
        auto length = static_cast<std::size_t>(slash - component);
        if (length == 0)
            continue;  // "a//b" names the same file as "a/b"
        char part[NAME_MAX + 1];
        int next = -1;
        if (length > NAME_MAX) {
            errno = ENAMETOOLONG;
        } else {
            std::memcpy(part, component, length);
            part[length] = '\0';
            next = open_component(dir, part, maker, shown,
                                  offset + static_cast<std::size_t>(slash - name));
        }
        if (dir != fd_of(base))
            close_keeping_errno(dir);
        if (next < 0)
            return nullptr;
        dir = next;
    }
    *last = component;
    if (dir != fd_of(base))
        return directory_over(dir);
    return duplicate_directory(base);
}

bool list_entries(const Directory* dir,
                  void (*found)(void* context, const char* name, EntryKind kind), void* context)
{
    // Its own descriptor: closedir closes the one it reads.
    int fd = openat(fd_of(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0)
            close_keeping_errno(fd);
        return false;
    }
    errno = 0;
    for (dirent* entry; (entry = readdir(listing)) != nullptr; errno = 0) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // The type where the directory tells it, else a look that does not
        // follow a link.
        unsigned char type = entry->d_type;
        struct stat info;
        if (type == DT_UNKNOWN && fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
        found(context, name, type == DT_REG   ? EntryKind::file
                             : type == DT_DIR ? EntryKind::directory
                                              : EntryKind::other);
    }
    int error = errno;
    closedir(listing);
    errno = error;
    return error == 0;
}

Directory* open_directory_in(const Directory* dir, const char* name)
{
    int fd = openat(fd_of(dir), name, kDirectoryFlags);
    // A link opened with O_NOFOLLOW | O_DIRECTORY: ELOOP on some systems,
    // ENOTDIR on others. One answer.
    if (fd < 0 && errno == ELOOP)
        errno = ENOTDIR;
    return fd >= 0 ? directory_over(fd) : nullptr;
}

std::FILE* open_reading_at(int dirfd, const char* name, bool follow, std::uint64_t* size)
{
    // O_NONBLOCK: a FIFO without a writer would otherwise hold the open
    // forever; it is refused below in any case.
    int fd = openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return nullptr;
    struct stat info;
    bool known = fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        int saved = !known ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = saved;
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close_keeping_errno(fd);
        return nullptr;
    }
    std::FILE* file = stream_from_fd(fd, "rb");
    if (file == nullptr)
        return nullptr;
    *size = static_cast<std::uint64_t>(info.st_size);
    return file;
}

std::FILE* open_for_reading_in(const Directory* dir, const char* name, std::uint64_t* size)
{
    return open_reading_at(fd_of(dir), name, false, size);
}

std::FILE* open_for_writing_in(const Directory* dir, const char* name)
{
    // Not emptied yet: it may turn out to be an input. O_NONBLOCK: opening
    // a FIFO must fail at once rather than wait for a reader; it has no
    // effect on a regular file.
    int fd = openat(fd_of(dir), name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0666);
    // The stream first: when it cannot be had (no memory), the file is left
    // as it was.
    return fd >= 0 ? stream_from_fd(fd, "wb") : nullptr;
}

bool empty_file(std::FILE* file)
{
    return ftruncate(fileno(file), 0) == 0;
}

FileHandle open_entry(const Directory* dir, const char* name, bool follow)
{
    int fd = openat(fd_of(dir), name, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    return fd >= 0 ? fd : kNoHandle;
}

bool may_write_entry(const Directory* dir, const char* name)
{
    return faccessat(fd_of(dir), name, W_OK, AT_EACCESS) == 0;
}

bool may_write_in(const Directory* dir)
{
    // A directory since removed takes no file, whatever its mode.
    struct stat info;
    return faccessat(fd_of(dir), ".", W_OK | X_OK, AT_EACCESS) == 0 &&
           fstatat(fd_of(dir), ".", &info, 0) == 0 && info.st_nlink > 0;
}

namespace {

// statfs(2)'s f_type of FAT and exFAT served by the kernel.
constexpr unsigned long kFatMagic = 0x4d44;
constexpr unsigned long kExfatMagic = 0x2011BAB0;

// True when the mount of device, in /proc/self/mountinfo, is served through
// FUSE by a FAT of its kind ("fuse.fusefat", "fuse.exfat").
bool fuse_mount_folds_case(dev_t device)
{
    std::FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
    if (mounts == nullptr)
        return false;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, " %u:%u ", major(device), minor(device));
    bool folds = false;
    char line[1024];
    while (!folds && std::fgets(line, sizeof line, mounts) != nullptr) {
        const char* type = std::strstr(line, " - ");
        folds = std::strstr(line, wanted) != nullptr && type != nullptr &&
                (std::strncmp(type, " - fuse.fusefat ", 16) == 0 ||
                 std::strncmp(type, " - fuse.exfat ", 14) == 0);
    }
    std::fclose(mounts);
    return folds;
}

} // namespace

bool file_system_folds_case(const Directory* dir)
{
    struct statfs kind;
    struct stat info;
    if (fstatfs(fd_of(dir), &kind) != 0 || fstat(fd_of(dir), &info) != 0)
        return false;
    auto type = static_cast<unsigned long>(kind.f_type);
    if (type == kFatMagic || type == kExfatMagic)
        return true;
    return type == kFuseMagic && fuse_mount_folds_case(info.st_dev);
}

// Places for new files on POSIX systems: everything through the held
// directory (openat, renameat2), nothing by path once it is found.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/places.h"
#include "platform/posix_common.h"

namespace {

// What stands at last in dir, not followed: refused with errno set when
// the look fails otherwise than for a name with nothing there.
PlaceState state_at(const Directory* dir, const char* last)
{
    struct stat info;
    if (fstatat(fd_of(dir), last, &info, AT_SYMLINK_NOFOLLOW) == 0)
        return PlaceState::present;
    return errno == ENOENT ? PlaceState::absent : PlaceState::refused;
}

// Holds dir in place and returns the state of last there; on refused lets
// dir go, keeping errno. A last component "", "." or ".." names no file.
PlaceState hold_place(Directory* dir, const char* last, Place* place)
{
    place->temp[0] = '\0';
    PlaceState state = PlaceState::refused;
    if (*last == '\0' || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0)
        errno = EISDIR;
    else
        state = state_at(dir, last);
    if (state == PlaceState::refused) {
        close_directory(dir);
        dir = nullptr;
    }
    place->dir = dir;
    return state;
}

// Copies text to place's path, with room left for a temporary file's name
// in the same directory. False, with ENAMETOOLONG, when it does not fit.
bool keep_path(Place* place, const char* text)
{
    place->dir = nullptr;
    place->temp[0] = '\0';
    std::size_t length = std::strlen(text);
    if (length + kTempNameLength >= kPathSize) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(place->path, text, length + 1);
    return true;
}

} // namespace

PlaceState find_place_below(const char* dir, const char* name, Place* place,
                            const DirectoryMaker* maker)
{
    // The path is made where it is kept: a place is large for a stack.
    char* path = place->path;
    place->dir = nullptr;
    place->temp[0] = '\0';
    std::size_t written = join_path(dir != nullptr ? dir : "", name, path, kPathSize);
    if (written + kTempNameLength >= kPathSize) {
        errno = ENAMETOOLONG;
        return PlaceState::refused;
    }
    // DIR is the user's own: a link to a directory is taken as one.
    Directory* base = dir != nullptr ? open_directory(dir) : nullptr;
    if (dir != nullptr && base == nullptr)
        return PlaceState::refused;
    const char* last = nullptr;
    // The path ends in name: the directories made are named by its start.
    std::size_t offset = written - std::strlen(name);
    Directory* parent = open_way(base, name, &last, maker, path, offset);
    close_directory(base);
    if (parent == nullptr)
        return PlaceState::refused;
    return hold_place(parent, last, place);
}

PlaceState find_place_in(const Directory* dir, const char* name, const char* shown,
                         Place* place)
{
    if (!keep_path(place, shown))
        return PlaceState::refused;
    Directory* held = duplicate_directory(dir);
    if (held == nullptr)
        return PlaceState::refused;
    return hold_place(held, name, place);
}

PlaceState find_place(const char* path, Place* place)
{
    if (!keep_path(place, path))
        return PlaceState::refused;
    const char* last = base_name(path);
    // The directory's path, cut where its last component starts, in the
    // room the temporary file's path takes later.
    char* dir_path = place->temp;
    auto dir_length = static_cast<std::size_t>(last - path);
    if (dir_length == 0) {
        std::memcpy(dir_path, ".", 2);
    } else {
        std::memcpy(dir_path, path, dir_length);
        dir_path[dir_length] = '\0';
    }
    Directory* dir = open_directory(dir_path);
    place->temp[0] = '\0';
    if (dir == nullptr)
        return PlaceState::refused;
    return hold_place(dir, last, place);
}

FileHandle open_place(const Place& place, bool follow)
{
    return open_entry(place.dir, base_name(place.path), follow);
}

void release_place(Place& place)
{
    close_directory(place.dir);
    place.dir = nullptr;
}

std::FILE* create_temp_at(Place& place)
{
    int dir = fd_of(place.dir);
    auto dir_length = static_cast<std::size_t>(base_name(place.path) - place.path);
    std::memcpy(place.temp, place.path, dir_length);
    int fd = create_unique(dir, place.temp + dir_length, 0600);
    if (fd < 0) {
        place.temp[0] = '\0';
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        int saved = errno;
        close(fd);
        unlinkat(dir, base_name(place.temp), 0);
        place.temp[0] = '\0';
        errno = saved;
    }
    return file;
}

std::uint32_t new_file_mode()
{
    // The umask can only be read by setting it: once, and put back at once.
    static mode_t mask = [] {
        mode_t old = umask(0);
        umask(old);
        return old;
    }();
    return static_cast<std::uint32_t>(0666 & ~mask);
}

bool set_file_mode(std::FILE* file, std::uint32_t mode)
{
    // A file system that keeps no modes (FAT through FUSE) is no failure.
    return fchmod(fileno(file), static_cast<mode_t>(mode & 0777)) == 0 || errno == ENOSYS ||
           errno == ENOTSUP || errno == EPERM;
}

bool move_into_place(const Place& place, bool replace)
{
    int dir = fd_of(place.dir);
    const char* temp = base_name(place.temp);
    const char* target = base_name(place.path);
    if (replace)
        return renameat(dir, temp, dir, target) == 0;
#ifdef RENAME_NOREPLACE
    if (renameat2(dir, temp, dir, target, RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL: the file system lacks the flag (FAT through FUSE); ENOSYS:
    // the kernel lacks the call.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // Reserve the name with an exclusive create, which fails when target
    // exists, then rename over the reservation: whatever another program
    // puts there after the reservation is only ever the reservation's
    // replacement, never a file that was there before. No hard links: FAT
    // has none.
    int fd = openat(dir, target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (close(fd) == 0 && renameat(dir, temp, dir, target) == 0)
        return true;
    int saved = errno;
    // A reservation that cannot be removed is a file left under target:
    // that is then the failure to report.
    if (unlinkat(dir, target, 0) == 0)
        errno = saved;
    return false;
}

bool remove_temp(const Place& place)
{
    return unlinkat(fd_of(place.dir), base_name(place.temp), 0) == 0 || errno == ENOENT;
}

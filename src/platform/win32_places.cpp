// Places for new files on Windows: the directory found is held, without
// delete sharing, and the temporary file is made, moved and removed within
// it, relative to its handle (NtCreateFile, NtSetInformationFile).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"
#include "platform/places.h"
#include "platform/win32_common.h"

namespace {

bool is_drive_relative(const char* path)
{
    return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && !is_separator(path[2]);
}

// Copies path into resolved (size bytes; it may be path itself), to be
// opened by: a drive-relative path ("C:", "C:sub") as the absolute path
// Windows reads it as, below that drive's own current directory
// (GetFullPathNameW). Messages keep the path as typed. Returns the length
// copied, or -1 with errno set when it does not fit or cannot be resolved.
int copy_resolved(const char* path, char* resolved, std::size_t size)
{
    if (!is_drive_relative(path)) {
        std::size_t length = std::strlen(path);
        if (length >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memmove(resolved, path, length + 1);
        return static_cast<int>(length);
    }
    wchar_t* wide = widen(path);
    if (wide == nullptr)
        return -1;
    DWORD units = GetFullPathNameW(wide, 0, nullptr, nullptr);
    auto* full = units > 0 ? static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * units)) : nullptr;
    DWORD got = full != nullptr ? GetFullPathNameW(wide, units, full, nullptr) : 0;
    int length = -1;
    if (got > 0 && got < units) {
        int bytes = WideCharToMultiByte(CP_ACP, 0, full, -1, resolved, static_cast<int>(size),
                                        nullptr, nullptr);
        length = bytes > 0 ? bytes - 1 : -1;
        if (bytes == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER)
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
    } else if (units > 0 && full == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (length < 0)
        set_errno_from_last_error();
    std::free(full);
    std::free(wide);
    return length;
}

// Holds dir in place and returns the state of what stands at last within
// it, a link as itself; on refused lets dir go, keeping errno.
PlaceState hold_place(Directory* dir, const char* last, Place* place)
{
    place->temp[0] = '\0';
    PlaceState state = PlaceState::refused;
    if (dir == nullptr)
        return state;
    if (*last == '\0' || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0) {
        errno = EISDIR;
    } else {
        FileHandle there = open_entry(dir, last, false);
        state = there != kNoHandle ? PlaceState::present
                : errno == ENOENT  ? PlaceState::absent
                                   : PlaceState::refused;
        close_handle(there);
    }
    if (state == PlaceState::refused)
        close_directory(dir);
    else
        place->dir = dir;
    return state;
}

// Copies text, a path as its user typed it, to place's path, nothing held
// yet. False, with ENAMETOOLONG, when it does not fit.
bool keep_path(Place* place, const char* text)
{
    place->dir = nullptr;
    place->temp[0] = '\0';
    std::size_t length = std::strlen(text);
    if (length >= kPathSize) {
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
    place->dir = nullptr;
    place->temp[0] = '\0';
    // The path as messages show it, DIR as its user typed it.
    char* path = place->path;
    std::size_t length = join_path(dir != nullptr ? dir : "", name, path, kPathSize);
    if (length >= kPathSize) {
        errno = ENAMETOOLONG;
        return PlaceState::refused;
    }
    std::size_t start = length - std::strlen(name);
    // DIR is the user's own: a link to a directory is taken as one. The
    // directories of name are held one at a time from there.
    Directory* base = nullptr;
    if (dir != nullptr) {
        bool opened = copy_resolved(dir, place->temp, kPathSize) >= 0 &&
                      (base = open_directory(place->temp)) != nullptr;
        place->temp[0] = '\0';
        if (!opened)
            return PlaceState::refused;
    }
    // Through the path's own spelling of name: after "\\?\" its slashes
    // are backslashes there.
    const char* last = nullptr;
    Directory* parent = open_way(base, path + start, &last, maker, path, start);
    close_directory(base);
    return hold_place(parent, last, place);
}

PlaceState find_place_in(const Directory* dir, const char* name, const char* shown,
                         Place* place)
{
    if (!keep_path(place, shown))
        return PlaceState::refused;
    return hold_place(duplicate_directory(dir), name, place);
}

PlaceState find_place(const char* path, Place* place)
{
    if (!keep_path(place, path))
        return PlaceState::refused;
    const char* last = base_name(place->path);
    // The directory's path, cut where its last component starts, opened
    // from the room the temporary file's path takes later.
    auto dir_length = static_cast<std::size_t>(last - place->path);
    std::memcpy(place->temp, place->path, dir_length);
    place->temp[dir_length] = '\0';
    Directory* dir = nullptr;
    if (dir_length == 0)
        dir = open_directory(".");
    else if (copy_resolved(place->temp, place->temp, kPathSize) >= 0)
        dir = open_directory(place->temp);
    place->temp[0] = '\0';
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
    std::size_t dir_length = static_cast<std::size_t>(base_name(place.path) - place.path);
    if (dir_length + sizeof kTempPrefix + 8 > kPathSize) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    unsigned seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        std::memcpy(place.temp, place.path, dir_length);
        std::snprintf(place.temp + dir_length, kPathSize - dir_length, "%s%08x", kTempPrefix, seed);
        // Made within the directory held: FILE_SHARE_DELETE, so that an
        // interrupt's handler may remove it while open.
        HANDLE file = open_in(place.dir, base_name(place.temp), GENERIC_WRITE, FILE_SHARE_DELETE,
                              kCreate, kNonDirectoryFile);
        if (file != INVALID_HANDLE_VALUE) {
            std::FILE* stream = stream_from_handle(file, "wb");
            if (stream == nullptr) {
                int saved = errno;
                remove_temp(place);
                place.temp[0] = '\0';
                errno = saved;
            }
            return stream;
        }
        if (errno != EEXIST)
            break;
    }
    place.temp[0] = '\0';
    return nullptr;
}

std::uint32_t new_file_mode()
{
    return 0;
}

bool set_file_mode(std::FILE*, std::uint32_t)
{
    // Windows keeps access lists, not modes: the file has its directory's.
    return true;
}

bool move_into_place(const Place& place, bool replace)
{
    // Renamed within the directory held, by its handle: without replace,
    // nothing that stands there is ever replaced.
    HANDLE temp = open_in(place.dir, base_name(place.temp), DELETE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kOpen,
                          kNonDirectoryFile | kOpenReparsePoint);
    if (temp == INVALID_HANDLE_VALUE)
        return false;
    bool moved = rename_in(temp, place.dir, base_name(place.path), replace);
    int saved = errno;
    // Windows denies replacing a file that another program holds open.
    if (!moved && saved == EACCES && replace && held_elsewhere(place.dir, base_name(place.path)))
        saved = EBUSY;
    CloseHandle(temp);
    errno = saved;
    return moved;
}

bool remove_temp(const Place& place)
{
    HANDLE temp = open_in(place.dir, base_name(place.temp), DELETE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kOpen,
                          kNonDirectoryFile | kOpenReparsePoint | kDeleteOnClose);
    if (temp == INVALID_HANDLE_VALUE)
        return errno == ENOENT;
    return CloseHandle(temp) != 0;
}

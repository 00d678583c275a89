// Directories held open on Windows. A directory held without delete sharing
// can be neither renamed nor removed by a Windows program; everything within
// it is opened relative to its handle (NtCreateFile), never through a link:
// by its handle, opened without following a reparse point, and by its
// directory's listing (wine follows a link to a directory even so, but its
// listing still shows the link).
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/directories.h"
#include "platform/win32_common.h"

namespace {

constexpr DWORD kHeldAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
constexpr DWORD kHeldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kAnySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The first length bytes of text, ended, on the heap; null with errno set.
char* copied(const char* text, std::size_t length)
{
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Holds handle, a directory opened as path (taken: freed with it, or here
// on failure) within parent (taken too). Null, with errno set, when it is
// no directory.
Directory* hold(HANDLE handle, char* path, Directory* parent)
{
    DWORD attributes = handle_attributes(handle);
    bool directory = attributes != INVALID_FILE_ATTRIBUTES &&
                     (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    auto* dir = directory ? static_cast<Directory*>(std::malloc(sizeof(Directory))) : nullptr;
    if (dir == nullptr) {
        CloseHandle(handle);
        errno = directory ? ENOMEM : ENOTDIR;
        std::free(path);
        close_directory(parent);
        return nullptr;
    }
    *dir = {handle, path, parent};
    return dir;
}

// Opens the directory name within dir, made first with make, never through
// a link, and holds it with parent (taken). Null, with errno set (ENOTDIR
// for a link or anything but a directory); *made says whether it was made.
Directory* open_held_in(const Directory* dir, const char* name, bool make, bool* made,
                        Directory* parent)
{
    *made = false;
    HANDLE handle = open_in(dir, name, kHeldAccess, kHeldSharing, kOpen,
                            kDirectoryFile | kOpenReparsePoint);
    if (handle == INVALID_HANDLE_VALUE && errno == ENOENT && make) {
        // Made in the one opened before; one made meanwhile by another is
        // opened as any other.
        handle = open_in(dir, name, kHeldAccess, kHeldSharing, kCreate, kDirectoryFile);
        *made = handle != INVALID_HANDLE_VALUE;
        if (!*made && errno == EEXIST)
            handle = open_in(dir, name, kHeldAccess, kHeldSharing, kOpen,
                             kDirectoryFile | kOpenReparsePoint);
    }
    if (handle != INVALID_HANDLE_VALUE && !listed_as(dir, name, handle)) {
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        errno = ENOTDIR;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        close_directory(parent);
        return nullptr;
    }
    char* path = joined_path(dir, name);
    if (path == nullptr) {
        CloseHandle(handle);
        close_directory(parent);
        return nullptr;
    }
    return hold(handle, path, parent);
}

} // namespace

Directory* open_directory(const char* path)
{
    char* copy = copied(path, std::strlen(path));
    if (copy == nullptr)
        return nullptr;
    HANDLE handle = create_file(path, kHeldAccess, kHeldSharing, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        std::free(copy);
        return nullptr;
    }
    return hold(handle, copy, nullptr);
}

Directory* duplicate_directory(const Directory* dir)
{
    if (dir == nullptr)
        return open_directory(".");
    HANDLE handle = INVALID_HANDLE_VALUE;
    char* path = copied(dir->path, std::strlen(dir->path));
    auto* copy = static_cast<Directory*>(std::malloc(sizeof(Directory)));
    HANDLE process = GetCurrentProcess();
    if (path == nullptr || copy == nullptr ||
        !DuplicateHandle(process, dir->handle, process, &handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        if (path != nullptr && copy != nullptr)
            set_errno_from_last_error();
        else
            errno = ENOMEM;
        std::free(path);
        std::free(copy);
        return nullptr;
    }
    *copy = {handle, path, nullptr};
    return copy;
}

void close_directory(Directory* dir)
{
    int saved = errno;
    while (dir != nullptr) {
        Directory* parent = dir->parent;
        CloseHandle(dir->handle);
        std::free(dir->path);
        std::free(dir);
        dir = parent;
    }
    errno = saved;
}

Directory* open_way(const Directory* base, const char* name, const char** last,
                    const DirectoryMaker* maker, const char* shown, std::size_t offset)
{
    Directory* held_base = base == nullptr ? open_directory(".") : nullptr;
    if (base == nullptr && held_base == nullptr)
        return nullptr;
    const Directory* start = base != nullptr ? base : held_base;
    Directory* dir = nullptr;  // the last opened below start, holding those before it
    std::size_t from = 0, length = std::strlen(name);
    for (std::size_t i = 0; i < length; ++i) {
        if (!is_separator(name[i]))
            continue;
        // "a//b" and "a/./b" name a/b: relative to a handle, "." is no name.
        bool same_directory = i == from || (i == from + 1 && name[from] == '.');
        if (!same_directory) {
            char* part = copied(name + from, i - from);
            bool made = false;
            dir = part != nullptr ? open_held_in(dir != nullptr ? dir : start, part,
                                                 maker != nullptr, &made, dir)
                                  : (close_directory(dir), nullptr);
            std::free(part);
            if (dir == nullptr) {
                close_directory(held_base);
                return nullptr;
            }
            if (made)
                maker->made(maker->context, shown, offset + i);
        }
        from = i + 1;
    }
    *last = name + from;
    if (dir == nullptr)
        return held_base != nullptr ? held_base : duplicate_directory(base);
    // Held below the current directory: that one is held with the way.
    if (held_base != nullptr) {
        Directory* top = dir;
        while (top->parent != nullptr)
            top = top->parent;
        top->parent = held_base;
    }
    return dir;
}

bool list_entries(const Directory* dir,
                  void (*found)(void* context, const char* name, EntryKind kind), void* context)
{
    // Listed through the handle itself, a buffer at a time.
    constexpr DWORD kListing = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(std::malloc(kListing));
    char* name = static_cast<char*>(std::malloc(MAX_PATH * 4));
    bool more = buffer != nullptr && name != nullptr;
    for (bool first = true; more; first = false) {
        more = GetFileInformationByHandleEx(
                   dir->handle, first ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo,
                   buffer, kListing) != 0;
        for (auto* entry = reinterpret_cast<FILE_FULL_DIR_INFO*>(buffer); more;) {
            int units = static_cast<int>(entry->FileNameLength / sizeof(wchar_t));
            int bytes = WideCharToMultiByte(CP_ACP, 0, entry->FileName, units, name,
                                            MAX_PATH * 4 - 1, nullptr, nullptr);
            name[bytes > 0 ? bytes : 0] = '\0';
            DWORD attributes = entry->FileAttributes;
            // Under the manifest's UTF-8 every name converts; one that does
            // not could not be opened by this program either.
            if (bytes > 0 && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                found(context, name,
                      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
                          ? EntryKind::other
                      : (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::directory
                                                                : EntryKind::file);
            if (entry->NextEntryOffset == 0)
                break;
            entry = reinterpret_cast<FILE_FULL_DIR_INFO*>(reinterpret_cast<unsigned char*>(entry) +
                                                          entry->NextEntryOffset);
        }
    }
    DWORD error = buffer == nullptr || name == nullptr ? ERROR_NOT_ENOUGH_MEMORY : GetLastError();
    std::free(buffer);
    std::free(name);
    if (error == ERROR_NO_MORE_FILES)
        return true;
    SetLastError(error);
    set_errno_from_last_error();
    return false;
}

Directory* open_directory_in(const Directory* dir, const char* name)
{
    bool made = false;
    return open_held_in(dir, name, false, &made, nullptr);
}

std::FILE* open_for_reading_in(const Directory* dir, const char* name, std::uint64_t* size)
{
    HANDLE handle = open_in(dir, name, GENERIC_READ, kAnySharing, kOpen,
                            kNonDirectoryFile | kOpenReparsePoint);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    bool link = (handle_attributes(handle) & FILE_ATTRIBUTE_REPARSE_POINT) ||
                !listed_as(dir, name, handle);
    return positional_stream(handle, link ? ELOOP : 0, size);
}

std::FILE* open_for_writing_in(const Directory* dir, const char* name)
{
    // Open, or made: not emptied before it is known not to be an input, a
    // link or a device. Made only where nothing stands, not even a link
    // whose target is missing (wine would make the target).
    constexpr ACCESS_MASK kAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    HANDLE handle = open_in(dir, name, kAccess, FILE_SHARE_READ, kOpen,
                            kNonDirectoryFile | kOpenReparsePoint);
    if (handle == INVALID_HANDLE_VALUE && errno == ENOENT)
        handle = open_in(dir, name, kAccess, FILE_SHARE_READ, kCreate, kNonDirectoryFile);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    if ((handle_attributes(handle) & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !listed_as(dir, name, handle)) {
        CloseHandle(handle);
        errno = ELOOP;
        return nullptr;
    }
    return stream_from_handle(handle, "wb");
}

bool empty_file(std::FILE* file)
{
    if (SetEndOfFile(handle_of_stream(file)))
        return true;
    set_errno_from_last_error();
    return false;
}

FileHandle open_entry(const Directory* dir, const char* name, bool follow)
{
    // wine follows a link to a directory even when told not to: what it
    // gives is then the directory, which no output is either.
    HANDLE handle = open_in(dir, name, FILE_READ_ATTRIBUTES, kAnySharing, kOpen,
                            follow ? 0 : kOpenReparsePoint);
    return handle != INVALID_HANDLE_VALUE ? reinterpret_cast<FileHandle>(handle) : kNoHandle;
}

bool may_write_entry(const Directory* dir, const char* name)
{
    // Opened as kwil2file opens it, but neither made nor emptied: Windows
    // says by its access lists alone whether it may be.
    HANDLE handle = open_in(dir, name, GENERIC_WRITE, FILE_SHARE_READ, kOpen,
                            kNonDirectoryFile | kOpenReparsePoint);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(handle);
    return true;
}

bool may_write_in(const Directory*)
{
    // Windows says so only by its access lists, which creating tells.
    return true;
}

bool file_system_folds_case(const Directory*)
{
    return true;
}

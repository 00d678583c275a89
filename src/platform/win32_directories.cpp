// Directories held open on Windows. Windows opens by path; a directory held
// without delete sharing can be neither renamed nor removed, so that a path
// through held directories keeps naming what was found. Each directory and
// file is judged as it is opened: by its handle, opened without following
// a reparse point, and by its name (wine follows a link to a directory
// even so, but its name shows it).
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/directories.h"
#include "platform/win32_common.h"

namespace {

constexpr DWORD kHeldAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kHeldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens the directory at path, a link as itself unless follow, and holds
// it, taking path (freed with it, or here on failure) and parent. Null,
// with errno set (ENOTDIR for a link or anything but a directory).
Directory* hold_directory(char* path, Directory* parent, bool follow)
{
    HANDLE handle =
        create_file(path, kHeldAccess, kHeldSharing, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT));
    if (handle == INVALID_HANDLE_VALUE)
        set_errno_from_last_error();
    DWORD attributes = handle != INVALID_HANDLE_VALUE ? handle_attributes(handle)
                                                      : INVALID_FILE_ATTRIBUTES;
    bool directory = attributes != INVALID_FILE_ATTRIBUTES &&
                     (attributes & FILE_ATTRIBUTE_DIRECTORY) && (follow || !is_link(handle, path));
    auto* dir = directory ? static_cast<Directory*>(std::malloc(sizeof(Directory))) : nullptr;
    if (dir == nullptr) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            errno = directory ? ENOMEM : ENOTDIR;
        }
        std::free(path);
        close_directory(parent);
        return nullptr;
    }
    *dir = {handle, path, parent};
    return dir;
}

char* copied(const char* text)
{
    std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr)
        errno = ENOMEM;
    else
        std::memcpy(copy, text, length + 1);
    return copy;
}

// Opens the directory part within dir, or makes it first with maker (told
// of it when made): the next directory of a way, holding dir with it when
// hold says so. Null, with errno set.
Directory* next_on_way(const Directory* dir, const char* part, const DirectoryMaker* maker,
                       const char* shown, std::size_t length, Directory* held)
{
    char* path = joined_path(dir, part);
    if (path == nullptr) {
        close_directory(held);
        return nullptr;
    }
    // Made below the one opened before it; one made meanwhile by another is
    // opened as any other.
    bool made = maker != nullptr && file_attributes(path) == INVALID_FILE_ATTRIBUTES &&
                (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) &&
                on_wide_path(path, false, [](const wchar_t* wide) {
                    return CreateDirectoryW(wide, nullptr) != 0;
                });
    Directory* next = hold_directory(path, held, false);
    if (made && next != nullptr)
        maker->made(maker->context, shown, length);
    return next;
}

} // namespace

Directory* open_directory(const char* path)
{
    char* copy = copied(path);
    return copy != nullptr ? hold_directory(copy, nullptr, true) : nullptr;
}

Directory* duplicate_directory(const Directory* dir)
{
    if (dir == nullptr)
        return open_directory(".");
    HANDLE handle = INVALID_HANDLE_VALUE;
    char* path = copied(dir->path);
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
    Directory* dir = nullptr;  // the last opened below base, holding those before it
    std::size_t start = 0, length = std::strlen(name);
    for (std::size_t i = 0; i < length; ++i) {
        if (!is_separator(name[i]))
            continue;
        if (i > start) {
            std::size_t part_length = i - start;
            auto* part = static_cast<char*>(std::malloc(part_length + 1));
            if (part == nullptr) {
                close_directory(dir);
                errno = ENOMEM;
                return nullptr;
            }
            std::memcpy(part, name + start, part_length);
            part[part_length] = '\0';
            dir = next_on_way(dir != nullptr ? dir : base, part, maker, shown, offset + i, dir);
            std::free(part);
            if (dir == nullptr)
                return nullptr;
        }
        start = i + 1;
    }
    *last = name + start;
    return dir != nullptr ? dir : duplicate_directory(base);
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
    char* path = joined_path(dir, name);
    return path != nullptr ? hold_directory(path, nullptr, false) : nullptr;
}

std::FILE* open_for_reading_in(const Directory* dir, const char* name, std::uint64_t* size)
{
    char* path = joined_path(dir, name);
    if (path == nullptr)
        return nullptr;
    HANDLE handle = create_file(path, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    std::FILE* file = nullptr;
    LARGE_INTEGER length;
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
    } else if (is_link(handle, path)) {
        CloseHandle(handle);
        errno = ELOOP;
    } else if ((handle_attributes(handle) & FILE_ATTRIBUTE_DIRECTORY) ||
               GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &length)) {
        errno = (handle_attributes(handle) & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR : EINVAL;
        CloseHandle(handle);
    } else if ((file = stream_from_handle(handle, "rb")) != nullptr) {
        *size = static_cast<std::uint64_t>(length.QuadPart);
    }
    std::free(path);
    return file;
}

std::FILE* open_for_writing_in(const Directory* dir, const char* name)
{
    char* path = joined_path(dir, name);
    if (path == nullptr)
        return nullptr;
    // OPEN_ALWAYS: the file is not emptied before it is known not to be an
    // input, a link or a device.
    HANDLE handle = create_file(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    std::FILE* file = nullptr;
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
    } else if (is_link(handle, path)) {
        CloseHandle(handle);
        errno = ELOOP;
    } else {
        file = stream_from_handle(handle, "wb");
    }
    std::free(path);
    return file;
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
    char* path = joined_path(dir, name);
    if (path == nullptr)
        return kNoHandle;
    // wine follows a link to a directory even when told not to: what it
    // gives is then the directory, which no output is either.
    FileHandle handle = open_handle(path, follow);
    std::free(path);
    return handle;
}

bool may_write_entry(const Directory* dir, const char* name)
{
    char* path = joined_path(dir, name);
    DWORD attributes = path != nullptr ? file_attributes(path) : INVALID_FILE_ATTRIBUTES;
    std::free(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY);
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

#include "platform/win32_common.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

void set_errno_from_last_error()
{
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
        errno = ENOENT;
        break;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
        errno = ENAMETOOLONG;
        break;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
        errno = EINVAL;
        break;
    case ERROR_DIRECTORY:
        errno = ENOTDIR;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_CANT_ACCESS_FILE:
        errno = EACCES;
        break;
    case ERROR_PRIVILEGE_NOT_HELD:
        errno = EPERM;
        break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        errno = EBUSY;
        break;
    case ERROR_WRITE_PROTECT:
        errno = EROFS;
        break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_DIR_NOT_EMPTY:
        errno = ENOTEMPTY;
        break;
    case ERROR_NOT_SAME_DEVICE:
        errno = EXDEV;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_FILE_TOO_LARGE:
        errno = EFBIG;
        break;
    case ERROR_TOO_MANY_OPEN_FILES:
        errno = EMFILE;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        errno = ENOMEM;
        break;
    case ERROR_INVALID_HANDLE:
        errno = EBADF;
        break;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        errno = EPIPE;
        break;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        errno = ENOSYS;
        break;
    default:
        // A failing disk, a network drive gone, a device not ready: no
        // errno says more than this.
        errno = EIO;
    }
}

wchar_t* widen(const char* path)
{
    int units = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    auto* wide = units > 0 ? static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) *
                                                               static_cast<std::size_t>(units)))
                           : nullptr;
    if (wide != nullptr && MultiByteToWideChar(CP_ACP, 0, path, -1, wide, units) == units)
        return wide;
    std::free(wide);
    SetLastError(units > 0 ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_NAME);
    set_errno_from_last_error();
    return nullptr;
}

HANDLE create_file(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    return on_wide_path(path, INVALID_HANDLE_VALUE, [&](const wchar_t* wide) {
        return CreateFileW(wide, access, share, nullptr, disposition, flags, nullptr);
    });
}

bool delete_file(const char* path)
{
    return on_wide_path(path, false,
                        [](const wchar_t* wide) { return DeleteFileW(wide) != 0; });
}

DWORD file_attributes(const char* path)
{
    return on_wide_path(path, INVALID_FILE_ATTRIBUTES,
                        [](const wchar_t* wide) { return GetFileAttributesW(wide); });
}

DWORD handle_attributes(HANDLE handle)
{
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return basic.FileAttributes;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info))
        return info.dwFileAttributes;
    return INVALID_FILE_ATTRIBUTES;
}

bool is_link(HANDLE handle, const char* path)
{
    DWORD by_handle = handle_attributes(handle);
    DWORD by_name = file_attributes(path);
    return by_handle == INVALID_FILE_ATTRIBUTES || (by_handle & FILE_ATTRIBUTE_REPARSE_POINT) ||
           (by_name != INVALID_FILE_ATTRIBUTES && (by_name & FILE_ATTRIBUTE_REPARSE_POINT));
}

HANDLE handle_of_stream(std::FILE* stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

std::FILE* stream_from_handle(HANDLE handle, const char* mode)
{
    int flags = mode[0] == 'r' ? _O_RDONLY : std::strchr(mode, '+') ? _O_RDWR : _O_WRONLY;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, mode);
    if (file == nullptr) {
        int saved = errno;
        _close(fd);
        errno = saved;
    }
    return file;
}

char* joined_path(const Directory* dir, const char* name)
{
    const char* base = dir != nullptr ? dir->path : ".";
    std::size_t base_length = std::strlen(base), name_length = std::strlen(name);
    bool separator = base_length > 0 && !is_separator(base[base_length - 1]) &&
                     base[base_length - 1] != ':';
    auto* path = static_cast<char*>(std::malloc(base_length + separator + name_length + 1));
    if (path == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    std::memcpy(path, base, base_length);
    if (separator)
        path[base_length] = '\\';
    std::memcpy(path + base_length + separator, name, name_length + 1);
    return path;
}

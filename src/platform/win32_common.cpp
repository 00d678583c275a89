/*
 * Wraps Win32 and native NT file calls behind narrow-character names and C errno values. Both
 * routes to a file pass through widen: whole paths go by on_wide_path to the W calls, while single
 * names go by component to NtCreateFile or NtSetInformationFile, which resolve them against a
 * Directory's open handle. Errors come in two forms, the thread's last error and errno; an
 * NTSTATUS is first turned into a last error, then looked up in the errno table. Handles turned
 * into streams change owner on the way, so a caller must not close a handle it has passed to
 * stream_from_handle or positional_stream.
 */
#include "platform/win32_common.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <winternl.h>

#include "platform/paths.h"

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

namespace {

struct ErrnoOf {
    DWORD error;
    int errno_value;
};

// Searched from the top, so the first match counts. Several Windows errors share one errno value,
// which means the way back from errno to the Windows error is lost; code that must tell them apart
// has to read the last error instead.
constexpr ErrnoOf kErrnoOf[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_BUFFER_OVERFLOW, ENAMETOOLONG},
    {ERROR_INVALID_NAME, EINVAL},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_NEGATIVE_SEEK, EINVAL},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {ERROR_CANNOT_MAKE, EACCES},
    {ERROR_CANT_ACCESS_FILE, EACCES},
    {ERROR_PRIVILEGE_NOT_HELD, EPERM},
    {ERROR_SHARING_VIOLATION, EBUSY},
    {ERROR_LOCK_VIOLATION, EBUSY},
    {ERROR_USER_MAPPED_FILE, EBUSY},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_FILE_TOO_LARGE, EFBIG},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NO_DATA, EPIPE},
    {ERROR_NOT_SUPPORTED, ENOSYS},
    {ERROR_INVALID_FUNCTION, ENOSYS},
};

} // namespace

// ERROR_SUCCESS is not in the table either, so calling this when nothing has failed gives EIO, not
// 0.
int errno_of(DWORD error)
{
    for (const ErrnoOf& pair : kErrnoOf)
        if (pair.error == error)
            return pair.errno_value;
    // A failing disk, a network drive gone, a device not ready: no errno
    // says more than this.
    return EIO;
}

void set_errno_from_last_error()
{
    errno = errno_of(GetLastError());
}

wchar_t* widen(const char* path)
{
    // The length -1 makes the count include the terminating null: "abc" gives 4 units, hence 8
    // bytes allocated. A count of 0 means that the conversion failed.
    int units = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    auto* wide = units > 0 ? static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) *
                                                               static_cast<std::size_t>(units)))
                           : nullptr;
    if (wide != nullptr && MultiByteToWideChar(CP_ACP, 0, path, -1, wide, units) == units)
        return wide;
    std::free(wide);
    // The last error is set anew from units, since the free before it may have disturbed it: a
    // positive count means the failure came after measuring, 0 that the path itself did not
    // convert.
    SetLastError(units > 0 ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_NAME);
    set_errno_from_last_error();
    return nullptr;
}

// When CreateFileW itself fails, only the last error tells why; errno is set here only if the path
// does not convert. A caller that wants errno calls set_errno_from_last_error before anything else
// can change the last error. The same goes for delete_file and file_attributes.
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
    // The two failures count differently: a handle whose attributes cannot be read is taken for a
    // link, while a name that cannot be looked up leaves the answer to the handle.
    return by_handle == INVALID_FILE_ATTRIBUTES || (by_handle & FILE_ATTRIBUTE_REPARSE_POINT) ||
           (by_name != INVALID_FILE_ATTRIBUTES && (by_name & FILE_ATTRIBUTE_REPARSE_POINT));
}

HANDLE handle_of_stream(std::FILE* stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

std::FILE* stream_from_handle(HANDLE handle, const char* mode)
{
    // The first letter is tested before the plus sign: "rb" gives read only, "w+b" read and write,
    // "wb" write only.
    int flags = mode[0] == 'r' ? _O_RDONLY : std::strchr(mode, '+') ? _O_RDWR : _O_WRONLY;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        // No descriptor has taken the handle over yet, so it is closed directly. Once
        // _open_osfhandle succeeds the descriptor owns it, and _close below closes both; a
        // CloseHandle there would be a second close.
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, mode);
    if (file == nullptr) {
        // _close may change errno, and the caller needs the reason _fdopen gave.
        int saved = errno;
        _close(fd);
        errno = saved;
    }
    return file;
}

std::FILE* positional_stream(HANDLE handle, int refusal, std::uint64_t* size)
{
    LARGE_INTEGER length;
    // A refusal from the caller skips both questions and keeps its own errno value. Otherwise
    // length is filled in here, and it is read further down only on the path where this succeeded.
    if (refusal == 0 && (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &length)))
        refusal = EINVAL;
    if (refusal != 0) {
        CloseHandle(handle);
        errno = refusal;
        return nullptr;
    }
    std::FILE* file = stream_from_handle(handle, "rb");
    if (file != nullptr)
        *size = static_cast<std::uint64_t>(length.QuadPart);
    return file;
}

char* joined_path(const Directory* dir, const char* name)
{
    const char* base = dir != nullptr ? dir->path : ".";
    // The first call, with no buffer, only measures; the added 1 is for the terminator.
    std::size_t size = join_path(base, name, nullptr, 0) + 1;
    auto* path = static_cast<char*>(std::malloc(size));
    if (path == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    join_path(base, name, path, size);
    return path;
}

namespace {

// NTSTATUS values the calls here tell apart.
constexpr NTSTATUS kFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);

// Sets the last error and errno for status.
void set_errno_from_status(NTSTATUS status)
{
    SetLastError(RtlNtStatusToDosError(status));
    set_errno_from_last_error();
    // Windows translates this status to ERROR_ACCESS_DENIED, which the table turns into EACCES.
    // Only errno is corrected, so the last error still says access denied.
    if (status == kFileIsADirectory)
        errno = EISDIR;
}

// name in UTF-16 as CreateFileW would take it within a directory: trailing
// dots and blanks dropped, but for "." and "..". On the heap (std::free);
// null with errno set.
wchar_t* component(const char* name, USHORT* bytes)
{
    wchar_t* wide = widen(name);
    if (wide == nullptr)
        return nullptr;
    // Only the count shrinks, the text stays as it is: "log. ." has 6 units, loses the last 3 and
    // gives 6 bytes. An empty name gives 0 bytes, which listed_as relies on to open the directory
    // itself.
    std::size_t length = std::wcslen(wide);
    bool dots = std::wcscmp(wide, L".") == 0 || std::wcscmp(wide, L"..") == 0;
    while (!dots && length > 0 && (wide[length - 1] == L'.' || wide[length - 1] == L' '))
        --length;
    *bytes = static_cast<USHORT>(length * sizeof(wchar_t));
    return wide;
}

} // namespace

HANDLE open_in(const Directory* dir, const char* name, ACCESS_MASK access, ULONG share,
               ULONG disposition, ULONG options)
{
    USHORT bytes = 0;
    wchar_t* wide = component(name, &bytes);
    if (wide == nullptr)
        return INVALID_HANDLE_VALUE;
    // The lengths are in bytes and leave out the terminator. The structure only points at wide,
    // which therefore must live until NtCreateFile has returned.
    UNICODE_STRING text{bytes, bytes, wide};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir->handle, nullptr);
    IO_STATUS_BLOCK status_block;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Synchronous, as CreateFileW's; for backup, so that a directory opens.
    NTSTATUS status =
        NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &status_block, nullptr,
                     FILE_ATTRIBUTE_NORMAL, share, disposition,
                     options | FILE_SYNCHRONOUS_IO_NONALERT | 0x4000 /* FILE_OPEN_FOR_BACKUP_INTENT */,
                     nullptr, 0);
    std::free(wide);
    if (status != 0) {
        set_errno_from_status(status);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK,
                                               PVOID, ULONG, ULONG, BOOLEAN, PUNICODE_STRING,
                                               BOOLEAN);

bool listed_as(const Directory* dir, const char* name, HANDLE handle)
{
    // A listing of its own, asked for name alone: the held handle's own
    // listing would keep the pattern.
    HANDLE listing = open_in(dir, "", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                                              FILE_SHARE_DELETE,
                             kOpen, kDirectoryFile);
    USHORT bytes = 0;
    wchar_t* wide = listing != INVALID_HANDLE_VALUE ? component(name, &bytes) : nullptr;
    // The name follows the fixed part of the entry, so 2 * 260 units, 1040 bytes, are added for
    // it.
    constexpr ULONG kRoom = sizeof(FILE_ID_BOTH_DIR_INFO) + 2 * MAX_PATH * sizeof(wchar_t);
    auto* entry = static_cast<FILE_ID_BOTH_DIR_INFO*>(std::malloc(kRoom));
    bool listed = false;
    FILE_ID_INFO opened;
    if (wide != nullptr && entry != nullptr &&
        GetFileInformationByHandleEx(handle, FileIdInfo, &opened, sizeof opened)) {
        UNICODE_STRING pattern{bytes, bytes, wide};
        IO_STATUS_BLOCK status_block;
        constexpr ULONG kIdBothDirectoryInformation = 37;
        // The first TRUE asks for a single entry, the last restarts the scan, so the pattern is
        // applied from the beginning of the directory.
        NTSTATUS status = NtQueryDirectoryFile(listing, nullptr, nullptr, nullptr, &status_block,
                                               entry, kRoom, kIdBothDirectoryInformation, TRUE,
                                               &pattern, TRUE);
        std::uint64_t id = 0;
        // FileIdInfo gives a 16-byte id but the listing an 8-byte one, so only the first 8 bytes
        // are compared.
        std::memcpy(&id, opened.FileId.Identifier, sizeof id);
        listed = status == 0 && !(entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                 static_cast<std::uint64_t>(entry->FileId.QuadPart) == id;
    }
    std::free(entry);
    std::free(wide);
    if (listing != INVALID_HANDLE_VALUE)
        CloseHandle(listing);
    return listed;
}

bool held_elsewhere(const Directory* dir, const char* name)
{
    // Asking for DELETE access meets every holder's sharing; attributes
    // alone would meet none of it.
    HANDLE probe = open_in(dir, name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           kOpen, kOpenReparsePoint);
    // Read before CloseHandle can change it. After a successful open the value means nothing, and
    // the test below ignores it.
    DWORD error = GetLastError();
    if (probe != INVALID_HANDLE_VALUE)
        CloseHandle(probe);
    return probe == INVALID_HANDLE_VALUE &&
           (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION);
}

namespace {

// FILE_RENAME_INFORMATION, as NtSetInformationFile takes it.
struct RenameInformation {
    BOOLEAN replace_if_exists;
    HANDLE root_directory;
    ULONG name_length;
    WCHAR name[1];
};

} // namespace

bool rename_in(HANDLE handle, const Directory* dir, const char* name, bool replace)
{
    USHORT bytes = 0;
    wchar_t* wide = component(name, &bytes);
    // Never less than the structure itself: Windows refuses a shorter one,
    // as for a name of one character.
    std::size_t size = offsetof(RenameInformation, name) + bytes;
    // On 64-bit Windows name starts at byte 20 and the structure takes 24, so a one-character
    // name, 20 + 2 = 22, is raised to 24.
    if (size < sizeof(RenameInformation))
        size = sizeof(RenameInformation);
    auto* information = wide != nullptr ? static_cast<RenameInformation*>(std::calloc(1, size + 2))
                                        : nullptr;
    if (information == nullptr) {
        std::free(wide);
        errno = ENOMEM;
        return false;
    }
    information->replace_if_exists = replace;
    // With a root directory given, the new name is resolved within dir's handle, so no path is
    // walked again.
    information->root_directory = dir->handle;
    information->name_length = bytes;
    std::memcpy(information->name, wide, bytes);
    IO_STATUS_BLOCK status_block;
    constexpr ULONG kRenameInformation = 10;
    NTSTATUS status = NtSetInformationFile(handle, &status_block, information,
                                           static_cast<ULONG>(size),
                                           static_cast<FILE_INFORMATION_CLASS>(kRenameInformation));
    std::free(information);
    std::free(wide);
    // Translated only after the frees, so that they cannot disturb errno or the last error. A name
    // already taken arrives as ERROR_ALREADY_EXISTS and so becomes EEXIST.
    if (status != 0)
        set_errno_from_status(status);
    return status == 0;
}

// The platform layer on Windows.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "kwil/name_rules.h"
#include "platform/files.h"
#include "platform/interrupt_handler.h"
#include "platform/interrupts.h"
#include "platform/places.h"
#include "platform/process.h"

// The C runtime would otherwise expand wildcards in the command line: a
// path on the command line is used as it stands.
extern "C" int _CRT_glob = 0;

const NameRules kPlatformNameRules = NameRules::windows;

void prepare_process()
{
    // No dialog box for a missing drive or a failed device: a plain error.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void end_if_pipe_closed(int) {}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Maps the last Windows error to the nearest errno value, so that messages
// made with strerror say what happened. The C runtime's own table is not
// used: it maps a name too long to ENOENT and one in use to EACCES.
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

// False only when a and b are shown to be two files: by volume and file
// index where both handles give them, else by the file id alone, which a
// file has whatever handle holds it (wine gives a Unix descriptor handed
// over as standard output an id but neither a volume nor an index).
// Cannot tell: true, so that no output ever replaces a file it might be.
bool may_be_same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION info_a, info_b;
    if (GetFileInformationByHandle(a, &info_a) && GetFileInformationByHandle(b, &info_b))
        return info_a.dwVolumeSerialNumber == info_b.dwVolumeSerialNumber &&
               info_a.nFileIndexHigh == info_b.nFileIndexHigh &&
               info_a.nFileIndexLow == info_b.nFileIndexLow;
    FILE_ID_INFO id_a, id_b;
    if (GetFileInformationByHandleEx(a, FileIdInfo, &id_a, sizeof id_a) &&
        GetFileInformationByHandleEx(b, FileIdInfo, &id_b, sizeof id_b))
        return std::memcmp(&id_a.FileId, &id_b.FileId, sizeof id_a.FileId) == 0;
    return true;
}

// The UTF-16 form of path, which is in the active code page (UTF-8 under
// the programs' manifest), for the wide calls: only they take a path past
// 260 characters. Null, with errno and the last error set, when memory is
// lacking or path does not convert; freed with std::free.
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

// What call returns for path's UTF-16 form, with the last error as call
// left it; failed, with the last error set, when path does not convert.
template <typename Result, typename Call>
Result on_wide_path(const char* path, Result failed, Call call)
{
    wchar_t* wide = widen(path);
    if (wide == nullptr)
        return failed;
    Result result = call(wide);
    DWORD error = GetLastError();
    std::free(wide);
    SetLastError(error);
    return result;
}

// CreateFileW on path in the active code page.
HANDLE create_file(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    return on_wide_path(path, INVALID_HANDLE_VALUE, [&](const wchar_t* wide) {
        return CreateFileW(wide, access, share, nullptr, disposition, flags, nullptr);
    });
}

// DeleteFileW on path in the active code page; false with the last error
// set.
bool delete_file(const char* path)
{
    return on_wide_path(path, false,
                        [](const wchar_t* wide) { return DeleteFileW(wide) != 0; });
}

// GetFileAttributesW on path in the active code page; the last error set
// on INVALID_FILE_ATTRIBUTES.
DWORD file_attributes(const char* path)
{
    return on_wide_path(path, INVALID_FILE_ATTRIBUTES,
                        [](const wchar_t* wide) { return GetFileAttributesW(wide); });
}

// True when a, opened under name_a, and b, under name_b, are one file, as
// same_file tells it (the last components of the names compared); as
// may_be_same_file says where the handles give no file index.
bool one_file(HANDLE a, const char* name_a, HANDLE b, const char* name_b)
{
    BY_HANDLE_FILE_INFORMATION info_a, info_b;
    if (!GetFileInformationByHandle(a, &info_a) || !GetFileInformationByHandle(b, &info_b))
        return may_be_same_file(a, b);
    if (info_a.dwVolumeSerialNumber != info_b.dwVolumeSerialNumber)
        return false;
    if (info_a.nFileIndexHigh == info_b.nFileIndexHigh &&
        info_a.nFileIndexLow == info_b.nFileIndexLow)
        return true;
    const char* last_a = base_name(name_a);
    const char* last_b = base_name(name_b);
    return info_a.nFileSizeHigh == info_b.nFileSizeHigh &&
           info_a.nFileSizeLow == info_b.nFileSizeLow &&
           info_a.ftLastWriteTime.dwHighDateTime == info_b.ftLastWriteTime.dwHighDateTime &&
           info_a.ftLastWriteTime.dwLowDateTime == info_b.ftLastWriteTime.dwLowDateTime &&
           equal_ignoring_ascii_case({last_a, std::strlen(last_a)},
                                     {last_b, std::strlen(last_b)});
}

bool is_reparse_point(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    return !GetFileInformationByHandle(handle, &info) ||
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Turns a handle opened for writing, and with read also for reading, into
// a stdio stream; closes it on failure.
std::FILE* stream_from_handle(HANDLE handle, bool read = false)
{
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                             (read ? _O_RDWR : _O_WRONLY) | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, read ? "w+b" : "wb");
    if (file == nullptr)
        _close(fd);
    return file;
}

} // namespace

std::FILE* open_for_reading(const char* path, std::uint64_t* size)
{
    DWORD attributes = file_attributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return nullptr;
    }
    // CreateFileW rather than fopen, so that a failure is reported in
    // Windows' own terms (a name too long, a file in use), not the C
    // runtime's nearest guess.
    HANDLE handle = create_file(path, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return nullptr;
    }
    // Only a file on a disk is read by position: a pipe, the console or a
    // device such as NUL is refused.
    LARGE_INTEGER length;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &length)) {
        CloseHandle(handle);
        errno = EINVAL;
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "rb");
    if (file == nullptr) {
        int saved = errno;
        _close(fd);
        errno = saved;
        return nullptr;
    }
    *size = static_cast<std::uint64_t>(length.QuadPart);
    return file;
}

bool read_at(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t count,
             std::size_t* got)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        // An offset in OVERLAPPED on a handle opened for synchronous I/O
        // reads at that position.
        OVERLAPPED at{};
        std::uint64_t position = offset + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        DWORD n = 0;
        if (!ReadFile(handle, bytes + done, wanted, &n, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            set_errno_from_last_error();
            *got = done;
            return false;
        }
        if (n == 0)
            break;
        done += n;
    }
    *got = done;
    return true;
}

std::FILE* open_output(const char* name, std::FILE* input, const char* input_path)
{
    std::size_t length = std::strlen(name);
    std::size_t separators = 0;
    for (std::size_t i = 0; i < length; ++i)
        separators += is_separator(name[i]);
    // A copy to cut at each directory, and a handle for each directory.
    auto* path = static_cast<char*>(std::malloc(length + 1));
    auto* held = static_cast<HANDLE*>(std::malloc(sizeof(HANDLE) * (separators + 1)));
    if (path == nullptr || held == nullptr) {
        std::free(path);
        std::free(held);
        errno = ENOMEM;
        return nullptr;
    }
    std::memcpy(path, name, length + 1);

    // Each directory on the way is opened without following a reparse
    // point and held open, without delete sharing, until the file is open:
    // none can be swapped for a link between the check and the use.
    std::size_t held_count = 0;
    bool usable = true;
    for (std::size_t i = 0; i < length && usable; ++i) {
        if (!is_separator(path[i]) || i == 0 || is_separator(path[i - 1]))
            continue;
        char saved = path[i];
        path[i] = '\0';
        HANDLE dir = create_file(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
        path[i] = saved;
        if (dir == INVALID_HANDLE_VALUE) {
            usable = false;
            break;
        }
        held[held_count++] = dir;
        BY_HANDLE_FILE_INFORMATION info;
        usable = GetFileInformationByHandle(dir, &info) &&
                 (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                 !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }

    HANDLE file = INVALID_HANDLE_VALUE;
    if (usable && length > 0 && !is_separator(path[length - 1])) {
        // OPEN_ALWAYS: the file is not emptied before it is known not to be
        // the input, a link or a device.
        file = create_file(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    }
    for (std::size_t i = 0; i < held_count; ++i)
        CloseHandle(held[i]);
    std::free(held);
    std::free(path);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;

    // Standard output redirected into the file to be written would have the
    // run's lines overwrite the first bytes converted.
    HANDLE source = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    HANDLE standard_output = GetStdHandle(STD_OUTPUT_HANDLE);
    bool is_standard_output = standard_output != nullptr &&
                              standard_output != INVALID_HANDLE_VALUE &&
                              GetFileType(standard_output) == FILE_TYPE_DISK &&
                              may_be_same_file(file, standard_output);
    if (GetFileType(file) != FILE_TYPE_DISK || is_reparse_point(file) ||
        one_file(file, name, source, input_path) || is_standard_output) {
        CloseHandle(file);
        return nullptr;
    }
    // The stream first: when it cannot be had, the file is left as it was.
    std::FILE* stream = stream_from_handle(file);
    if (stream == nullptr)
        return nullptr;
    if (!SetEndOfFile(file)) {
        std::fclose(stream);
        errno = EIO;
        return nullptr;
    }
    return stream;
}

OutputRefusal output_refusal(const char* name, std::FILE* input, const char* input_path)
{
    // As open_output walks: each directory on the way a directory and no
    // reparse point; nothing is opened beyond a look at what is there.
    std::size_t length = std::strlen(name);
    auto* path = static_cast<char*>(std::malloc(length + 1));
    if (path == nullptr)
        return OutputRefusal::no_directory;
    std::memcpy(path, name, length + 1);
    OutputRefusal refusal = OutputRefusal::none;
    for (std::size_t i = 0; i < length && refusal == OutputRefusal::none; ++i) {
        if (!is_separator(path[i]) || i == 0 || is_separator(path[i - 1]))
            continue;
        path[i] = '\0';
        DWORD attributes = file_attributes(path);
        path[i] = name[i];
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            refusal = OutputRefusal::no_directory;
    }
    HANDLE there = INVALID_HANDLE_VALUE;
    if (refusal == OutputRefusal::none && (length == 0 || is_separator(path[length - 1])))
        refusal = OutputRefusal::not_regular;
    else if (refusal == OutputRefusal::none)
        there = create_file(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    std::free(path);
    if (there == INVALID_HANDLE_VALUE)
        return refusal;
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE source = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    if (!GetFileInformationByHandle(there, &info) || GetFileType(there) != FILE_TYPE_DISK)
        refusal = OutputRefusal::not_regular;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        refusal = OutputRefusal::link;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        refusal = OutputRefusal::not_regular;
    else if (one_file(there, name, source, input_path))
        refusal = OutputRefusal::is_input;
    CloseHandle(there);
    return refusal;
}

bool is_directory(const char* path)
{
    DWORD attributes = file_attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        set_errno_from_last_error();
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        errno = ENOTDIR;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

const char* base_name(const char* path)
{
    const char* base = path;
    if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':')
        base = path + 2;
    for (const char* p = base; *p != '\0'; ++p)
        if (is_separator(*p))
            base = p + 1;
    return base;
}

namespace {

// Opens path for its identity alone, a link as itself; INVALID_HANDLE_VALUE
// when nothing is there.
HANDLE open_for_identity(const char* path, DWORD flags = 0)
{
    return create_file(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags);
}

} // namespace

bool same_file(const char* a, const char* b)
{
    HANDLE first = open_for_identity(a);
    if (first == INVALID_HANDLE_VALUE)
        return false;
    HANDLE second = open_for_identity(b);
    bool same = second != INVALID_HANDLE_VALUE && one_file(first, a, second, b);
    if (second != INVALID_HANDLE_VALUE)
        CloseHandle(second);
    CloseHandle(first);
    return same;
}

bool identity_of(const char* path, FileIdentity* identity)
{
    HANDLE file = open_for_identity(path);
    if (file == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(file, &info) != 0;
    if (known)
        *identity = {info.dwVolumeSerialNumber,
                     (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    else
        errno = EIO;
    CloseHandle(file);
    return known;
}

bool list_directory(const char* path, void (*found)(void* context, const char* name,
                                                    EntryKind kind),
                    void* context)
{
    std::size_t length = std::strlen(path);
    auto* pattern = static_cast<char*>(std::malloc(length + 3));
    if (pattern == nullptr) {
        errno = ENOMEM;
        return false;
    }
    std::memcpy(pattern, path, length);
    if (length > 0 && !is_separator(path[length - 1]) && path[length - 1] != ':')
        pattern[length++] = '\\';
    std::memcpy(pattern + length, "*", 2);
    WIN32_FIND_DATAW entry;
    HANDLE search = on_wide_path(pattern, INVALID_HANDLE_VALUE, [&](const wchar_t* wide) {
        return FindFirstFileExW(wide, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    });
    std::free(pattern);
    if (search == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return false;
    }
    char name[MAX_PATH * 4];
    for (bool more = true; more; more = FindNextFileW(search, &entry) != 0) {
        const wchar_t* wide = entry.cFileName;
        if (std::wcscmp(wide, L".") == 0 || std::wcscmp(wide, L"..") == 0)
            continue;
        // Under the manifest's UTF-8 every name converts; one that does not
        // could not be opened by this program either.
        if (WideCharToMultiByte(CP_ACP, 0, wide, -1, name, sizeof name, nullptr, nullptr) <= 0)
            continue;
        DWORD attributes = entry.dwFileAttributes;
        found(context, name,
              (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
                  ? EntryKind::other
              : (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::directory
                                                        : EntryKind::file);
    }
    DWORD error = GetLastError();
    FindClose(search);
    SetLastError(error);
    if (error != ERROR_NO_MORE_FILES) {
        set_errno_from_last_error();
        return false;
    }
    return true;
}

const char* standard_input_path()
{
    static bool looked;
    static const char* path;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    BY_HANDLE_FILE_INFORMATION info;
    // Without a file index (wine's handle for a Unix file) nothing could
    // tell the file from another.
    if (!looked && input != nullptr && input != INVALID_HANDLE_VALUE &&
        GetFileType(input) == FILE_TYPE_DISK && GetFileInformationByHandle(input, &info)) {
        constexpr DWORD kUnits = 32768;
        auto* wide = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * kUnits));
        DWORD units = wide != nullptr ? GetFinalPathNameByHandleW(input, wide, kUnits,
                                                                  FILE_NAME_NORMALIZED)
                                      : 0;
        int bytes = units > 0 && units < kUnits
                        ? WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr)
                        : 0;
        char* name = bytes > 0 ? static_cast<char*>(std::malloc(static_cast<std::size_t>(bytes)))
                               : nullptr;
        if (name != nullptr &&
            WideCharToMultiByte(CP_ACP, 0, wide, -1, name, bytes, nullptr, nullptr) != bytes) {
            std::free(name);
            name = nullptr;
        }
        std::free(wide);
        // Where no name is had, the handle itself still tells.
        path = name != nullptr ? name : "standard input";
    }
    looked = true;
    return path;
}

bool identity_of_stream(std::FILE* stream, FileIdentity* identity)
{
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    BY_HANDLE_FILE_INFORMATION info;
    if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info)) {
        errno = EIO;
        return false;
    }
    *identity = {info.dwVolumeSerialNumber,
                 (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return true;
}

bool write_spans(std::FILE* out, const ByteSpan* spans, std::size_t count)
{
    // The C runtime's buffer: one copy, as any write through it.
    for (std::size_t i = 0; i < count; ++i)
        if (spans[i].size > 0 && std::fwrite(spans[i].data, 1, spans[i].size, out) != spans[i].size)
            return false;
    return true;
}

bool copy_in_kernel(std::FILE*, std::FILE*, std::uint64_t, std::uint64_t* copied)
{
    *copied = 0;  // the streams copy it all
    return true;
}

bool same_open_file(std::FILE* a, std::FILE* b, const char*)
{
    HANDLE handle_a = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(a)));
    HANDLE handle_b = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(b)));
    return GetFileType(handle_a) == FILE_TYPE_DISK && GetFileType(handle_b) == FILE_TYPE_DISK &&
           may_be_same_file(handle_a, handle_b);
}

int last_system_error()
{
    if (errno != 0)
        return errno;
    set_errno_from_last_error();
    return errno;
}

bool stamp_of(std::FILE* file, FileStamp* stamp)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        set_errno_from_last_error();
        return false;
    }
    std::uint64_t written = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                            info.ftLastWriteTime.dwLowDateTime;  // 100 ns units
    *stamp = {(std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
              static_cast<std::int64_t>(written / 10000000),
              static_cast<long>(written % 10000000 * 100)};
    return true;
}

bool flush_to_medium(std::FILE* stream)
{
    if (std::fflush(stream) != 0)
        return false;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (FlushFileBuffers(handle))
        return true;
    set_errno_from_last_error();
    return false;
}

std::FILE* open_anonymous_temp()
{
    wchar_t dir[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, dir);
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(dir, L"kwl", 0, name) == 0) {
        set_errno_from_last_error();
        return nullptr;
    }
    // Deleted when its handle closes, also when the process ends; no other
    // handle can open it meanwhile.
    HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                              TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        DeleteFileW(name);
        return nullptr;
    }
    return stream_from_handle(file, true);
}

namespace {

// What stands at path, a link as itself: present for a regular file on a
// disk (or, with link_allowed, a link), absent, or refused with errno set.
PlaceState state_at(const char* path, bool link_allowed)
{
    HANDLE file = open_for_identity(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return PlaceState::absent;
        set_errno_from_last_error();
        return PlaceState::refused;
    }
    // A directory is told by its attributes alone, whatever type its handle
    // reports, so that it is refused in the words Linux uses.
    BY_HANDLE_FILE_INFORMATION info;
    bool has_info = GetFileInformationByHandle(file, &info) != 0;
    bool known = has_info && GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    if (has_info && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return PlaceState::refused;
    }
    if (known && (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || link_allowed))
        return PlaceState::present;
    errno = EPERM;
    return PlaceState::refused;
}

} // namespace

namespace {

bool is_drive_relative(const char* path)
{
    return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && !is_separator(path[2]);
}

// Copies path into out (size bytes); a drive-relative path ("C:", "C:sub")
// as the absolute path Windows reads it as, below that drive's own current
// directory (GetFullPathNameW), so that joining a name to it never lands
// in the drive's root. Returns the length copied, or -1 with errno set when
// it does not fit or cannot be resolved.
int copy_resolved(const char* path, char* out, std::size_t size)
{
    if (!is_drive_relative(path)) {
        std::size_t length = std::strlen(path);
        if (length >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(out, path, length + 1);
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
        int bytes = WideCharToMultiByte(CP_ACP, 0, full, -1, out, static_cast<int>(size),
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

} // namespace

PlaceState find_place_below(const char* dir, const char* name, Place* place,
                            const DirectoryMaker* maker)
{
    // The directories of name are checked one at a time, as open_output
    // checks them; those of dir, the user's own, are not. Nothing is held:
    // the temporary file and the move go by path.
    place->dir = -1;
    place->temp[0] = '\0';
    char* path = place->path;
    std::size_t start = 0;
    if (dir != nullptr) {
        int copied = copy_resolved(dir, path, kPathSize - 1);
        if (copied < 0)
            return PlaceState::refused;
        start = static_cast<std::size_t>(copied);
        if (start > 0 && !is_separator(path[start - 1]))
            path[start++] = '/';
        DWORD attributes = file_attributes(dir);
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            if (attributes == INVALID_FILE_ATTRIBUTES)
                set_errno_from_last_error();
            else
                errno = ENOTDIR;
            return PlaceState::refused;
        }
    }
    std::size_t length = std::strlen(name);
    if (start + length >= kPathSize || length == 0 || is_separator(name[length - 1])) {
        errno = start + length >= kPathSize ? ENAMETOOLONG : EISDIR;
        return PlaceState::refused;
    }
    std::memcpy(path + start, name, length + 1);
    length += start;
    for (std::size_t i = start; i < length; ++i) {
        if (!is_separator(path[i]) || i == start || is_separator(path[i - 1]))
            continue;
        char saved = path[i];
        path[i] = '\0';
        DWORD attributes = file_attributes(path);
        // Made below the one checked before it; one made meanwhile by
        // another is checked as any other.
        DWORD missing = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
        if (maker != nullptr &&
            (missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND)) {
            bool made = on_wide_path(path, false, [](const wchar_t* wide) {
                return CreateDirectoryW(wide, nullptr) != 0;
            });
            attributes = file_attributes(path);
            if (made && attributes != INVALID_FILE_ATTRIBUTES)
                maker->made(maker->context, path, i);
        }
        path[i] = saved;
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            set_errno_from_last_error();
            return PlaceState::refused;
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            errno = ENOTDIR;
            return PlaceState::refused;
        }
    }
    return state_at(path, false);
}

PlaceState find_place(const char* path, Place* place)
{
    place->dir = -1;
    place->temp[0] = '\0';
    if (copy_resolved(path, place->path, kPathSize) < 0)
        return PlaceState::refused;
    const char* last = base_name(path);
    if (*last == '\0' || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0) {
        errno = EISDIR;
        return PlaceState::refused;
    }
    return state_at(place->path, true);
}

bool place_holds(const Place& place, std::FILE* file, const char* file_path)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    bool same = false;
    for (DWORD flags : {DWORD{0}, DWORD{FILE_FLAG_OPEN_REPARSE_POINT}}) {
        HANDLE there = open_for_identity(place.path, flags);
        if (there == INVALID_HANDLE_VALUE)
            continue;
        same = same || one_file(there, place.path, handle, file_path);
        CloseHandle(there);
    }
    return same;
}

void release_place(Place& place)
{
    place.dir = -1;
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
        // FILE_SHARE_DELETE: an interrupt's handler may remove it while open.
        HANDLE file =
            create_file(place.temp, GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL);
        if (file != INVALID_HANDLE_VALUE) {
            std::FILE* stream = stream_from_handle(file);
            if (stream == nullptr) {
                int saved = errno;
                delete_file(place.temp);
                place.temp[0] = '\0';
                errno = saved;
            }
            return stream;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    set_errno_from_last_error();
    place.temp[0] = '\0';
    return nullptr;
}

bool move_into_place(const Place& place, bool replace)
{
    wchar_t* from = widen(place.temp);
    wchar_t* to = from != nullptr ? widen(place.path) : nullptr;
    bool moved = to != nullptr && MoveFileExW(from, to, replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (to != nullptr && !moved)
        set_errno_from_last_error();
    std::free(from);
    std::free(to);
    return moved;
}

bool remove_temp(const Place& place)
{
    if (delete_file(place.temp) || GetLastError() == ERROR_FILE_NOT_FOUND)
        return true;
    set_errno_from_last_error();
    return false;
}

void set_binary_mode(std::FILE* stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}

unsigned processor_count()
{
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
        unsigned count = 0;
        for (; process_mask != 0; process_mask &= process_mask - 1)
            ++count;
        if (count > 0)
            return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

bool is_terminal(std::FILE* stream)
{
    // _isatty is true for any character device, NUL and a serial port
    // included; only a console has a console mode.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

namespace {

// The console runs its handler on a thread of its own: a hold is a critical
// section that the handler enters too, so that it never removes a file
// between the steps a hold keeps together.
CRITICAL_SECTION interrupt_lock;
INIT_ONCE interrupt_lock_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK make_interrupt_lock(PINIT_ONCE, PVOID, PVOID*)
{
    InitializeCriticalSection(&interrupt_lock);
    return TRUE;
}

CRITICAL_SECTION& lock()
{
    InitOnceExecuteOnce(&interrupt_lock_once, make_interrupt_lock, nullptr, nullptr);
    return interrupt_lock;
}

// Removes the listed files and leaves the event to the next handler, the
// default one, which ends the process.
BOOL WINAPI remove_on_console_event(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        EnterCriticalSection(&lock());
        remove_listed_at_interrupt();
        LeaveCriticalSection(&lock());
    }
    return FALSE;
}

} // namespace

void install_interrupt_handler()
{
    SetConsoleCtrlHandler(remove_on_console_event, TRUE);
}

void block_interrupt_delivery()
{
    EnterCriticalSection(&lock());
}

void unblock_interrupt_delivery()
{
    LeaveCriticalSection(&lock());
}

void remove_file_at_interrupt(const char* path)
{
    // Converted in a buffer of the handler's own: removing the file must
    // not depend on memory, which may be what ran out.
    wchar_t wide[kPathSize];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, static_cast<int>(kPathSize)) > 0)
        DeleteFileW(wide);
}

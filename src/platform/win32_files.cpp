// Files on Windows: reading by position and the facts of a handle.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "platform/files.h"
#include "platform/win32_common.h"

// The C runtime would otherwise expand wildcards in the command line: a
// path on the command line is used as it stands.
extern "C" int _CRT_glob = 0;

PathStyle path_style()
{
    return PathStyle::windows;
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

FileHandle handle_of(std::FILE* stream)
{
    if (stream == nullptr || _fileno(stream) < 0)
        return kNoHandle;
    return reinterpret_cast<FileHandle>(handle_of_stream(stream));
}

namespace {

// handle's identity: its 128-bit file id where the handle gives one, else
// its file index; its volume as GetFileInformationByHandle gives it (also
// 0, which wine gives a file system it cannot name), else as FileIdInfo
// does, where 0 names none (wine gives no more for a descriptor it was
// handed). Volumes are compared by the 32 bits both calls give.
FileIdentity identity_of_handle(HANDLE handle)
{
    FileIdentity identity{};
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info))
        identity = {true, true, info.dwVolumeSerialNumber,
                    (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, 0};
    FILE_ID_INFO id;
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        std::memcpy(&identity.number, id.FileId.Identifier, sizeof identity.number);
        std::memcpy(&identity.number_high, id.FileId.Identifier + sizeof identity.number,
                    sizeof identity.number_high);
        if (!identity.known)
            identity.device_known = id.VolumeSerialNumber != 0;
        if (!identity.known)
            identity.device = id.VolumeSerialNumber & 0xFFFFFFFFu;
        identity.known = true;
    }
    return identity;
}

} // namespace

bool facts_of(FileHandle handle, FileFacts* facts)
{
    *facts = FileFacts{FileKind::other, {}, 0, false};
    auto file = reinterpret_cast<HANDLE>(handle);
    if (handle == kNoHandle) {
        errno = EBADF;
        return false;
    }
    // A pipe, the console, a device such as NUL: no file on a disk.
    if (GetFileType(file) != FILE_TYPE_DISK)
        return true;
    DWORD attributes = handle_attributes(file);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        set_errno_from_last_error();
        return false;
    }
    facts->kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::link
                  : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? FileKind::directory
                                                              : FileKind::regular;
    facts->identity = identity_of_handle(file);
    facts->numbered_per_spelling = facts->kind == FileKind::regular;
    return true;
}

FileHandle open_handle(const char* path, bool follow)
{
    HANDLE file = create_file(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT));
    if (file == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return kNoHandle;
    }
    return reinterpret_cast<FileHandle>(file);
}

void close_handle(FileHandle handle)
{
    if (handle != kNoHandle)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool system_path_of(FileHandle handle, char* path, std::size_t size)
{
    // The path within its volume, which the volume's identity completes:
    // GetFinalPathNameByHandleW fails under wine past 260 characters.
    constexpr DWORD kRoom = sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t);
    if (handle == kNoHandle)
        return false;
    auto* info = static_cast<FILE_NAME_INFO*>(std::malloc(kRoom));
    bool named = info != nullptr &&
                 GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(handle), FileNameInfo,
                                              info, kRoom);
    int bytes = named ? WideCharToMultiByte(CP_ACP, 0, info->FileName,
                                            static_cast<int>(info->FileNameLength / sizeof(wchar_t)),
                                            path, static_cast<int>(size) - 1, nullptr, nullptr)
                      : 0;
    std::free(info);
    if (bytes <= 0)
        return false;
    path[bytes] = '\0';
    return true;
}

bool spellings_found(const char*, std::uint64_t, const char*)
{
    // Windows looks every name up in any letter case, on every volume.
    return true;
}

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
        // No file has a name that Windows does not allow ("*.kwl" taken
        // as it stands): none is there, where EINVAL would say that what
        // is there is no regular file.
        DWORD error = GetLastError();
        errno = error == ERROR_INVALID_NAME ? ENOENT : errno_of(error);
        return nullptr;
    }
    return positional_stream(handle, 0, size);
}

bool read_at(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t count,
             std::size_t* got)
{
    HANDLE handle = handle_of_stream(file);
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

bool seek_to(std::FILE* stream, std::uint64_t offset)
{
    return _fseeki64(stream, static_cast<long long>(offset), SEEK_SET) == 0;
}

bool stamp_of(std::FILE* file, FileStamp* stamp)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_of_stream(file), &info)) {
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

int failed_errno()
{
    return errno != 0 ? errno : errno_of(GetLastError());
}

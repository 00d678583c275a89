// Getting bytes out on Windows: through the C runtime's buffer, onto the
// medium, and a temporary file deleted when closed.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/win32_common.h"
#include "platform/writing.h"

bool write_spans(std::FILE* out, const ByteSpan* spans, std::size_t count)
{
    // Past the C runtime, after what it buffers: its writes say only
    // "Invalid argument" for a full disk (wine's).
    if (std::fflush(out) != 0)
        return false;
    HANDLE handle = handle_of_stream(out);
    for (std::size_t i = 0; i < count; ++i) {
        const auto* bytes = static_cast<const unsigned char*>(spans[i].data);
        for (std::size_t done = 0; done < spans[i].size;) {
            DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(spans[i].size - done, 1u << 30));
            DWORD written = 0;
            if (!WriteFile(handle, bytes + done, wanted, &written, nullptr) || written == 0) {
                if (GetLastError() == ERROR_SUCCESS)
                    SetLastError(ERROR_DISK_FULL);  // nothing written, no reason given
                set_errno_from_last_error();
                return false;
            }
            done += written;
        }
    }
    return true;
}

bool copy_in_kernel(std::FILE*, std::FILE*, std::uint64_t, std::uint64_t* copied)
{
    *copied = 0;  // the streams copy it all
    return true;
}

bool flush_to_medium(std::FILE* stream)
{
    if (std::fflush(stream) != 0)
        return false;
    if (FlushFileBuffers(handle_of_stream(stream)))
        return true;
    set_errno_from_last_error();
    return false;
}

namespace {

// The longest path Windows keeps, in UTF-16 units.
constexpr DWORD kLongestPath = 32768;

// The temporary directory as GetTempPathW gives it, without the separator
// it ends in (but a drive's root, "C:\\", as it stands), in path (units
// long); false, with errno set, when it cannot be had.
bool temporary_path(wchar_t* path, DWORD units)
{
    DWORD length = GetTempPathW(units, path);
    if (length == 0 || length >= units) {
        if (length >= units)
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
        set_errno_from_last_error();
        return false;
    }
    if (length > 3 && (path[length - 1] == L'\\' || path[length - 1] == L'/'))
        path[length - 1] = L'\0';
    return true;
}

} // namespace

const char* temporary_directory()
{
    static char path[kLongestPath * 3];
    auto* wide = static_cast<wchar_t*>(std::malloc(kLongestPath * sizeof(wchar_t)));
    bool named = wide != nullptr && temporary_path(wide, kLongestPath) &&
                 WideCharToMultiByte(CP_ACP, 0, wide, -1, path, sizeof path, nullptr, nullptr) > 0;
    std::free(wide);
    if (!named)
        std::strcpy(path, "(TEMP)");
    return path;
}

std::FILE* open_anonymous_temp()
{
    wchar_t dir[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (!temporary_path(dir, MAX_PATH + 1))
        return nullptr;
    // GetTempFileNameW says only "invalid directory name" for one that is
    // missing or no directory: the directory itself says which.
    DWORD attributes = GetFileAttributesW(dir);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (attributes == INVALID_FILE_ATTRIBUTES)
            set_errno_from_last_error();
        else
            errno = ENOTDIR;
        return nullptr;
    }
    if (GetTempFileNameW(dir, L"kwl", 0, name) == 0) {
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
    return stream_from_handle(file, "w+b");
}

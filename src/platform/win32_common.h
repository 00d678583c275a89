// What the Windows platform files share. Not for use outside the platform
// layer.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <windows.h>

#include "platform/directories.h"

// A directory held open for listing, without delete sharing: while it is
// held it can be neither removed nor renamed, so that its path keeps
// naming it. The way to it below where a walk began is held too.
struct Directory {
    HANDLE handle;
    char* path;         // as opened, in the active code page; "." for the current directory
    Directory* parent;  // the directory it was opened in, held with it; null: none
};

bool is_separator(char c);

// Maps the last Windows error to the nearest errno value, so that messages
// made with strerror say what happened. The C runtime's own table is not
// used: it maps a name too long to ENOENT and one in use to EACCES.
void set_errno_from_last_error();

// The UTF-16 form of path, which is in the active code page (UTF-8 under
// the programs' manifest), for the wide calls: only they take a path past
// 260 characters. Null, with errno and the last error set, when memory is
// lacking or path does not convert; freed with std::free.
wchar_t* widen(const char* path);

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
HANDLE create_file(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// DeleteFileW on path in the active code page; false with the last error
// set.
bool delete_file(const char* path);

// GetFileAttributesW on path in the active code page; the last error set
// on INVALID_FILE_ATTRIBUTES.
DWORD file_attributes(const char* path);

// The attributes of the file open as handle, from whichever call the
// handle answers (wine's handles for a descriptor it was handed answer
// only some); INVALID_FILE_ATTRIBUTES when none does.
DWORD handle_attributes(HANDLE handle);

// True when path, a link as itself, is a reparse point by its open handle
// or by its name: wine follows a link to a directory even when told not
// to, but its name still shows it.
bool is_link(HANDLE handle, const char* path);

// The HANDLE beneath a stream of the C runtime.
HANDLE handle_of_stream(std::FILE* stream);

// Turns handle into a stdio stream in mode ("rb", "wb", "w+b"); closes it
// on failure.
std::FILE* stream_from_handle(HANDLE handle, const char* mode);

// dir's path joined to name, on the heap (std::free); null with errno set.
char* joined_path(const Directory* dir, const char* name);

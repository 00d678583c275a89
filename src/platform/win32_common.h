// What the Windows platform files share. Not for use outside the platform
// layer.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <windows.h>
#include <winternl.h>

#include "platform/directories.h"

// A directory held open for listing, without delete sharing, so that
// Windows lets no one remove or rename it meanwhile. Everything within it
// is opened relative to its handle (open_in), not by a path: a directory
// renamed all the same (by a Unix program, under wine) is still the one
// opened in. The way to it below where a walk began is held too.
struct Directory {
    HANDLE handle;
    char* path;         // as opened, for messages; "." for the current directory
    Directory* parent;  // the directory it was opened in, held with it; null: none
};

// NtCreateFile's dispositions and options, which winternl.h leaves out.
inline constexpr ULONG kOpen = 1;        // FILE_OPEN
inline constexpr ULONG kCreate = 2;      // FILE_CREATE
inline constexpr ULONG kDirectoryFile = 0x1;
inline constexpr ULONG kNonDirectoryFile = 0x40;
inline constexpr ULONG kDeleteOnClose = 0x1000;
inline constexpr ULONG kOpenReparsePoint = 0x200000;

// Opens name, one component, within dir through NtCreateFile relative to
// its handle, as CreateFileW would open it there (its trailing dots and
// blanks dropped, letter case folded). disposition and options as
// NtCreateFile takes them (kOpen, kDirectoryFile, ...). Returns
// INVALID_HANDLE_VALUE with errno and the last error set on failure
// (EISDIR for a directory where a file is asked for).
HANDLE open_in(const Directory* dir, const char* name, ACCESS_MASK access, ULONG share,
               ULONG disposition, ULONG options);

// True when dir lists name as the file open as handle (by file id), and
// not as a reparse point: wine follows a link to a directory even when told
// not to, but its listing still shows the link.
bool listed_as(const Directory* dir, const char* name, HANDLE handle);

// True when the file name within dir cannot be opened for its removal for
// the file's sharing alone: another program holds it open, and Windows
// then refuses to replace it with "access denied", as it refuses a file
// this user may not replace.
bool held_elsewhere(const Directory* dir, const char* name);

// Gives the file open as handle (with DELETE access) the name name within
// dir, over a file there only with replace. False with errno and the last
// error set (EEXIST when something is there without replace).
bool rename_in(HANDLE handle, const Directory* dir, const char* name, bool replace);

bool is_separator(char c);

// The errno value nearest to a Windows error, so that messages made with
// strerror say what happened; EIO for an error that none fits. The C
// runtime's own table is not used: it maps a name too long to ENOENT and one
// in use to EACCES.
int errno_of(DWORD error);

// Sets errno to errno_of the last Windows error.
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

// True when stream's handle is a console's (it has a console mode: NUL,
// a character device too, has none). Asked of the system once for
// standard output and standard error, whose answer the console's text
// (console.h) goes by; each time for any other stream.
bool is_console(std::FILE* stream);

// Turns handle into a stdio stream in mode ("rb", "wb", "w+b"); closes it
// on failure.
std::FILE* stream_from_handle(HANDLE handle, const char* mode);

// Turns handle, opened for reading, into a stream read by position, its
// size in *size. Only a file on a disk is read so: a pipe, the console or a
// device such as NUL is refused (EINVAL), and so is a handle the caller
// refused with refusal (an errno value; 0: none). Closes handle whenever it
// returns null.
std::FILE* positional_stream(HANDLE handle, int refusal, std::uint64_t* size);

// dir's path joined to name, on the heap (std::free); null with errno set.
char* joined_path(const Directory* dir, const char* name);

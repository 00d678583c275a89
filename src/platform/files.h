// Files: opening them for reading by position, what the system says of an
// open file (its kind, its identity, its mode and the path it keeps for
// it), how it spells paths, and a failed call's errno. Nothing here decides
// what the facts mean; the rules that do take them as input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The longest path, in bytes with its terminating zero, that the calls here
// and in places.h keep for a file they make.
inline constexpr std::size_t kPathSize = 4096;

// How this system spells paths: POSIX's, or Windows' (drive letters,
// backslashes, names of devices).
enum class PathStyle { posix, windows };
PathStyle path_style();

// The last component of path; the whole of path when it has no directory
// part. Points into path.
const char* base_name(const char* path);

// An open file as the system knows it: a descriptor on POSIX, a HANDLE on
// Windows.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoHandle = -1;

// What stands somewhere, a link as itself.
enum class FileKind { regular, directory, link, other };

// A file's identity, where the system gives one: its device and its number
// there (on Windows its volume's serial number and its file id, 128 bits).
// A device the system does not name (wine's handles for a descriptor it
// was handed) is not known: then the numbers alone are compared.
struct FileIdentity {
    bool known;
    bool device_known;
    std::uint64_t device;
    std::uint64_t number;
    std::uint64_t number_high;
};

struct FileFacts {
    FileKind kind;
    FileIdentity identity;
    std::uint32_t mode;  // the permission bits (07777); 0 on Windows
    // The file system may number one file once per spelling of its name:
    // FUSE (the device's card through fusefat); on Windows, where wine's
    // numbers are the Unix ones, any.
    bool numbered_per_spelling;
};

// The handle beneath stream; kNoHandle for a stream without one (in
// memory).
FileHandle handle_of(std::FILE* stream);

// Stores what the system says of the file open as handle in *facts: its
// kind, and its identity and mode where it gives them. Returns false, with
// errno set, when it says nothing; *facts is then other and unknown.
bool facts_of(FileHandle handle, FileFacts* facts);

// Opens path for the facts of what stands there alone, following a link
// at its end only with follow; nothing is read or written through it.
// Returns kNoHandle, with errno set (ENOENT: nothing there), on failure.
FileHandle open_handle(const char* path, bool follow);
void close_handle(FileHandle handle);

// Stores in path (size bytes) the absolute path the system keeps for the
// file open as handle, in the letters under which it was opened (marked
// as such where the file has since been removed; on Windows the path
// within its volume). Returns false when the system cannot say (no /proc,
// a pipe) or it does not fit.
bool system_path_of(FileHandle handle, char* path, std::size_t size);

// True when the directory of the regular file at system_path, on device,
// finds it under other spellings of its last component, differing in
// letter case from both its own and other_name (two where there are two):
// a directory that folds case, as FAT does. True also when no such
// spelling exists ("a" beside "A"): then nothing tells, and one file is the
// safe answer. Windows looks every name up in any letter case: always true
// there.
bool spellings_found(const char* system_path, std::uint64_t device, const char* other_name);

// Opens path for reading in binary mode and stores the file's size in
// *size. Returns null, with errno set (ENOMEM when only memory was lacking,
// EISDIR for a directory, EINVAL for anything else that is no regular file),
// when it cannot be opened or is not a regular file (a directory, a pipe, a
// FIFO, a terminal, a socket, a device): the file is read by position, and
// its size bounds what is read of it. Opening never waits for a writer to a
// FIFO.
std::FILE* open_for_reading(const char* path, std::uint64_t* size);

// Reads up to count bytes at offset of file into buffer, without using or
// moving the stream's position, and stores the number read in *got: fewer
// than count only where the file ends. Returns false, with errno set, when
// the read fails.
bool read_at(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t count,
             std::size_t* got);

// Sets stream's position to offset bytes from its start, what it buffers
// dropped. False, with errno set, on failure.
bool seek_to(std::FILE* stream, std::uint64_t offset);

// A file's size and time of last change, to tell whether it changed
// between two looks.
struct FileStamp {
    std::uint64_t size;
    std::int64_t seconds;
    long nanoseconds;
};

// Stores file's stamp in *stamp. Returns false, with errno set, when the
// system cannot say.
bool stamp_of(std::FILE* file, FileStamp* stamp);

// The errno value of a call that just failed, to be taken right where it
// failed: the one it set; where it set none, the system's own word for its
// last failure (Windows' C runtime sets no errno when a write to a full disk
// fails); EIO when the system does not say either.
int failed_errno();

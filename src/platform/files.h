// Files: opening them for reading by position and for writing below the
// current directory, their identity, and getting their bytes onto the
// medium.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The longest path, in bytes with its terminating zero, that the calls here
// and in places.h keep for a file they make.
inline constexpr std::size_t kPathSize = 4096;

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

// Opens name, relative to the current directory, for writing in binary
// mode: creates it when missing, empties it when present. Returns null, and
// leaves any existing file as it was, when output_refusal would refuse it,
// when it is the same file as standard output, or when it cannot be
// created. Creates no directories. errno is ENOMEM when only memory was
// lacking.
std::FILE* open_output(const char* name, std::FILE* input, const char* input_path);

// Why open_output would refuse name in the current directory, looked up
// without opening or creating anything: a directory on its way is missing,
// a link or no directory; its last component is a link; what stands there
// is no regular file; or it is one file with input (opened from
// input_path). none when it would open it (whether the directory then
// takes a new file is not judged).
enum class OutputRefusal { none, no_directory, link, not_regular, is_input };
OutputRefusal output_refusal(const char* name, std::FILE* input, const char* input_path);

// True when path is a directory, or a link to one. Otherwise false, with
// errno set (ENOTDIR when something else is there).
bool is_directory(const char* path);

// The last component of path; the whole of path when it has no directory
// part. Points into path.
const char* base_name(const char* path);

// True when both paths name one existing file. Where a file system gives
// one file another number for each spelling of its name (FAT through FUSE),
// two regular files on one device whose paths, links followed, differ at
// most in letter case count as one when their directory folds case, which
// a look-up of yet another spelling shows.
bool same_file(const char* a, const char* b);

// A file's identity, links followed: its device and its number there (on
// Windows its volume's serial number and its file index). Two paths of one
// identity name one file; the converse needs same_file, since a file system
// may number one file once per spelling of its name (FAT through FUSE).
struct FileIdentity {
    std::uint64_t device;
    std::uint64_t number;
};

// Stores the identity of the file at path in *identity. Returns false, with
// errno set, when there is no file there or the system gives no identity.
bool identity_of(const char* path, FileIdentity* identity);

// What an entry of a directory is, links not followed: a link is other,
// whatever it points to.
enum class EntryKind { file, directory, other };

// Tells found of every entry of the directory at path but "." and "..", by
// name, in no order. Returns false, with errno set, when the directory
// cannot be read; found was then told of what was listed before.
bool list_directory(const char* path, void (*found)(void* context, const char* name,
                                                    EntryKind kind),
                    void* context);

// A path for the regular file that standard input is, for telling an
// output from it together with the open stream itself (same_open_file,
// place_holds, identity_of_stream): the name the system resolves it to, or
// where it cannot say, one that names no other file. Null when standard
// input is no regular file (a pipe, a terminal) or, on Windows, gives no
// file index to compare. Looked up once.
const char* standard_input_path();

// Stores the identity of the file open as stream in *identity, as
// identity_of gives it for a path. Returns false, with errno set, when the
// system gives none.
bool identity_of_stream(std::FILE* stream, FileIdentity* identity);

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

// True when both open streams are one regular file (b opened from path_b),
// as same_file tells one file: a run's standard output redirected into its
// own input.
bool same_open_file(std::FILE* a, std::FILE* b, const char* path_b);

// The errno value for the system call that failed last, for a stream call
// that failed without setting errno (Windows' C runtime sets none when a
// write to a full disk fails); EIO when the system does not say.
int last_system_error();

// A run of bytes to write.
struct ByteSpan {
    const void* data;
    std::size_t size;
};

// Appends the bytes of count spans to out, in order. Few bytes go through
// out's buffer; many go, on POSIX, after what the buffer holds, straight to
// out's descriptor, a batch of spans a writev(2), so that they are not
// copied into the buffer first. Returns false, with errno set, when a write
// fails; the file then holds a prefix of what was to be written, in order.
bool write_spans(std::FILE* out, const ByteSpan* spans, std::size_t count);

// Copies the first bytes of from, up to count, to to, after what to's
// buffer holds, within the kernel where the system can (sendfile(2) on
// Linux), and stores in *copied how many: all, or fewer where the rest is
// left to the streams, which then say which side fails (0 on Windows, or
// for a stream without a descriptor). from must hold nothing unwritten in
// its own buffer. Returns false, with errno set, only when what to's buffer
// holds cannot be written.
bool copy_in_kernel(std::FILE* from, std::FILE* to, std::uint64_t count, std::uint64_t* copied);

// Writes what stream buffers, then asks the system to put the file's bytes
// on its medium, so that a move that follows never shows a name whose file
// a power loss could leave short. Returns false, with errno set, on failure.
bool flush_to_medium(std::FILE* stream);

// Opens a new temporary file for writing and reading in binary mode
// ("w+b") in the system's directory for them (TMPDIR, else /tmp; on Windows
// GetTempPath's), under no name that anything could open: it goes when it
// is closed or the process ends, however it ends. Returns null on failure,
// with errno set.
std::FILE* open_anonymous_temp();

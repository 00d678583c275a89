// Getting bytes out: many spans in few calls, a copy within the kernel,
// onto the medium, and a temporary file that no one can open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A run of bytes to write.
struct ByteSpan {
    const void* data;
    std::size_t size;
};

// Appends the bytes of count spans to out, in order. On POSIX few bytes go
// through out's buffer and many, after what the buffer holds, straight to
// out's descriptor, a batch of spans a writev(2), so that they are not
// copied into the buffer first; on Windows all go to its handle, after what
// the buffer holds, so that a failure says why. Returns false, with errno
// set, when a write fails; the file then holds a prefix of what was to be
// written, in order.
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

// The system's directory for temporary files, as open_anonymous_temp uses
// it (TMPDIR, else /tmp; on Windows GetTempPath's), for messages that name
// it.
const char* temporary_directory();

// Opens a new temporary file for writing and reading in binary mode
// ("w+b") in temporary_directory(), under no name that anything could
// open: it goes when it is closed or the process ends, however it ends.
// Returns null on failure, with errno set.
std::FILE* open_anonymous_temp();

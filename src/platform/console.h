// Text for a person: where standard output or standard error is a console
// (Windows), the text's UTF-8 goes out as the characters it spells, since
// a console shows bytes in its own code page, whatever the program's;
// anywhere else (a file, a pipe, NUL, any other stream), and on POSIX
// always, the bytes go out exactly, as the stream's own calls write them.
// Bytes that are data (a file written to standard output) go out by the
// streams' calls, never through these.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Writes size bytes of text to stream, as fwrite does. On a console: after
// what the stream buffers, each LF as CR LF, as a text stream ends lines;
// a character cut between two writes is shown whole, and what is not UTF-8
// as U+FFFD, one for each piece of a character. Returns false when the
// write fails, the stream then marked as its own write would mark it (a
// console that takes no more leaves the text to the stream, which fails
// as it would have).
bool write_text(std::FILE* stream, const char* text, std::size_t size);

// write_text of a string, as fputs.
inline bool put_text(std::FILE* stream, const char* text)
{
    return write_text(stream, text, std::strlen(text));
}

// The text that format and its arguments make, as vfprintf writes it, and
// its result: the bytes of text, or a negative number when the write fails.
int vprint_text(std::FILE* stream, const char* format, va_list args);

// vprint_text with the arguments given here, as fprintf.
inline int print_text(std::FILE* stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int written = vprint_text(stream, format, args);
    va_end(args);
    return written;
}

// kwiltool's messages: every failure is one line on standard error,
// "kwiltool: PATH: what failed: why", written in one call so that the lines
// of runs sharing standard error do not interleave. PATH is the file the
// failure is about, as the user gave it, its control characters escaped
// (escape_path); the rest of the line is the caller's, whose control
// characters are escaped the same way here, a name from a container
// escaped by the caller first. A failure about an output written for an
// input whose name does not tell it (the file a container holds) is said
// of that input, the output after it: "kwiltool: INPUT: OUTPUT: what
// failed: why", so that every line about one container begins with it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline constexpr int kFailure = 1;
inline constexpr int kUsageError = 2;

// Prints "kwiltool: PATH: " and the message, or "kwiltool: " and the
// message when path is null. Returns false, for the caller to pass on.
bool report(const char* path, const char* format, ...);

// Failures kept as data as well, for an output that gives what failed
// beside its figures (--json): from this call on, the first failure that
// report or report_error says is kept until take_failure takes it. Only
// for a run that reports from one thread.
void keep_failures();

// The failure kept since keep_failures or the last take, in the words of
// its line after "kwiltool: ", less its path where that is about, the file
// the words are taken for; as given, not escaped. "" when none was said.
std::string take_failure(const char* about);

// Prints "kwiltool: INPUT: OUTPUT: " and the message, for a failure about
// output written for input; as report(output, ...) when input is null.
// Returns false.
bool report_output(const char* input, const char* output, const char* format, ...);

// Prints "kwiltool: PATH: WHAT: " and the system's words for error (an errno
// value, taken where the call failed). Returns false. An error that says
// standard output's reader has gone ends the process instead, by SIGPIPE
// (end_if_pipe_closed).
bool report_error(const char* path, const char* what, int error);

// report_error for output written for input, as report_output names them.
bool report_output_error(const char* input, const char* output, const char* what, int error);

// Prints a line of what -v tells of a run, on standard error as the
// failures are, with no "kwiltool: " before it: an account, not a failure.
// Names in it are the caller's to escape.
void tell(const char* format, ...);

// The share of a file's bytes that its container saves, as gzip -l gives
// it: "86.6%", "-5.3%" for a container larger than its file, "-" for an
// empty file.
std::string saved_share(std::uint64_t container_bytes, std::uint64_t file_bytes);

// -v's line for a file packed or unpacked: "FROM -> TO: A -> B bytes, R
// saved", R as saved_share gives it and left out for an empty file; the
// container is TO when packing, FROM when unpacking. Names as given: they
// are escaped here.
void tell_sizes(const char* from, const char* to, std::uint64_t from_bytes,
                std::uint64_t to_bytes, bool packing);

// report_error for a file that open_for_reading would not open: its
// EINVAL, for anything but a regular file or a directory (a FIFO, a
// device), the ENXIO of a socket and the ELOOP of a link where a walk
// found a file, in those words rather than the system's.
bool report_open_error(const char* path, const char* what, int error);

// Reports a temporary file that cannot be made or written in the system's
// directory for them, naming that directory (TMPDIR): "kwiltool: temporary
// directory DIR: cannot write: WHY". Returns false.
bool report_temporary_error(int error);

// Prints a usage error, "kwiltool: " and the message and a pointer to the
// help, and returns kUsageError.
int usage_error(const char* format, ...);

// Writes to out as fprintf does, and keeps the errno value of the first
// write that fails: a C runtime that drops what it could not write leaves
// the close nothing to fail on and no reason to give (Windows' does).
void emit(std::FILE* out, const char* format, ...);

// The errno value that the first failed emit kept; 0 when none failed.
int first_write_error();

// kwiltool's messages: every failure is one line on standard error,
// "kwiltool: PATH: what failed: why", written in one call so that the lines
// of runs sharing standard error do not interleave. PATH is the file the
// failure is about, as the user gave it, its control characters escaped
// (escape_path); the rest of the line is the caller's, names from a
// container escaped by the caller.
#pragma once

#include <cstdio>

inline constexpr int kFailure = 1;
inline constexpr int kUsageError = 2;

// Prints "kwiltool: PATH: " and the message, or "kwiltool: " and the
// message when path is null. Returns false, for the caller to pass on.
bool report(const char* path, const char* format, ...);

// Prints "kwiltool: PATH: WHAT: " and the system's words for error (an errno
// value, taken where the call failed). Returns false. An error that says
// standard output's reader has gone ends the process instead, by SIGPIPE
// (end_if_pipe_closed).
bool report_error(const char* path, const char* what, int error);

// Prints a usage error, "kwiltool: " and the message and a pointer to the
// help, and returns kUsageError.
int usage_error(const char* format, ...);

// Writes to out as fprintf does, and keeps the errno value of the first
// write that fails: a C runtime that drops what it could not write leaves
// the close nothing to fail on and no reason to give (Windows' does).
void emit(std::FILE* out, const char* format, ...);

// The errno value that the first failed emit kept; 0 when none failed.
int first_write_error();

// The errno value of a call that just failed: the one it set, or EIO should
// it have set none.
int failed_errno();

// A progress line on standard error for long runs on a terminal, naming
// the container it is for: "notes.txt.kwl  8.0 MiB of 8.8 MiB  90%".
#pragma once

#include <cstddef>
#include <cstdint>

// The name as the line shows it: its control characters escaped, and a long
// one cut to its last bytes, so that the line stays within 80 columns.
inline constexpr std::size_t kProgressName = 40;

struct Progress {
    bool shown;
    std::uint64_t total;
    std::uint64_t next_update;
    std::size_t drawn;                 // columns of the line last drawn
    char name[kProgressName * 4 + 1];  // escaped: up to four bytes a byte
};

// Starts a progress line for total bytes of work on the container name. It
// is shown only when allowed, when standard error is a terminal and when
// total is more than a few MiB, so that quick runs and redirected output
// stay clean.
Progress progress_start(const char* name, std::uint64_t total, bool allowed);

// Redraws the line for done bytes, at most once per MiB of progress.
void progress_update(Progress& progress, std::uint64_t done);

// Clears the line, when one was shown, so that a line of another's can be
// written where it stood; the next update draws it again.
void progress_clear(Progress& progress);

// Clears the line for good.
void progress_end(Progress& progress);

// A progress line on standard error for long runs on a terminal.
#pragma once

#include <cstdint>

struct Progress {
    bool shown;
    std::uint64_t total;
    std::uint64_t next_update;
};

// Starts a progress line for total bytes of work. It is shown only when
// allowed, when standard error is a terminal and when total is more than a
// few MiB, so that quick runs and redirected output stay clean.
Progress progress_start(std::uint64_t total, bool allowed);

// Redraws the line for done bytes, at most once per MiB of progress.
void progress_update(Progress& progress, std::uint64_t done);

// Clears the line, when one was shown.
void progress_end(Progress& progress);

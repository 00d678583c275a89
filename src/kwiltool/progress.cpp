#include "kwiltool/progress.h"

#include <cstdio>

#include "platform/process.h"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kShowAbove = 4 * kMiB;

} // namespace

Progress progress_start(std::uint64_t total, bool allowed)
{
    bool shown = allowed && total > kShowAbove && is_terminal(stderr);
    return {shown, total, 0};
}

void progress_update(Progress& progress, std::uint64_t done)
{
    if (!progress.shown || done < progress.next_update)
        return;
    progress.next_update = done + kMiB;
    unsigned percent =
        static_cast<unsigned>(done >= progress.total ? 100 : done * 100 / progress.total);
    std::fprintf(stderr, "\r%.1f MiB of %.1f MiB, %3u%%",
                 static_cast<double>(done) / kMiB,
                 static_cast<double>(progress.total) / kMiB, percent);
    std::fflush(stderr);
}

void progress_end(Progress& progress)
{
    if (!progress.shown)
        return;
    std::fprintf(stderr, "\r%40s\r", "");
    std::fflush(stderr);
    progress.shown = false;
}

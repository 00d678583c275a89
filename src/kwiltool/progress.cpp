/*
 * Redraws one line on standard error in place to show how far a long run has come. progress_start
 * decides once whether the line is shown, and the later calls go by that. Between calls the
 * Progress holds the byte count due for the next redraw and the width to blank out.
 */
#include "kwiltool/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kwiltool/escaped_text.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kShowAbove = 4 * kMiB;

// The last kProgressName bytes of name, escaped, after "..." when cut; a cut
// never starts inside a UTF-8 character.
std::string shown_name(std::string_view name)
{
    if (name.size() <= kProgressName)
        return escape_path(name);
    // Leaves room for the three dots: a name of 50 bytes is cut at 13, keeping 37.
    std::size_t from = name.size() - (kProgressName - 3);
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80)
        ++from;
    return "..." + escape_path(name.substr(from));
}

} // namespace

Progress progress_start(const char* name, std::uint64_t total, bool allowed)
{
    Progress progress{};
    progress.shown = allowed && total > kShowAbove && is_terminal(stderr);
    progress.total = total;
    if (progress.shown) {
        std::string shown = shown_name(name);
        std::size_t length = std::min(shown.size(), sizeof progress.name - 1);
        std::memcpy(progress.name, shown.data(), length);
        progress.name[length] = '\0';
    }
    return progress;
}

void progress_update(Progress& progress, std::uint64_t done)
{
    if (!progress.shown || done < progress.next_update)
        return;
    progress.next_update = done + kMiB;
    // A shown line has a total above kShowAbove, so this never divides by zero.
    unsigned percent =
        static_cast<unsigned>(done >= progress.total ? 100 : done * 100 / progress.total);
    int drawn = print_text(stderr, "\r%s  %.1f MiB of %.1f MiB  %3u%%", progress.name,
                           static_cast<double>(done) / kMiB,
                           static_cast<double>(progress.total) / kMiB, percent);
    // The carriage return takes no column, hence one less.
    if (drawn > 1)
        progress.drawn = static_cast<std::size_t>(drawn - 1);
    std::fflush(stderr);
}

void progress_clear(Progress& progress)
{
    if (!progress.shown || progress.drawn == 0)
        return;
    print_text(stderr, "\r%*s\r", static_cast<int>(progress.drawn), "");
    std::fflush(stderr);
    progress.drawn = 0;
    // Lets the next update draw at once instead of waiting for another MiB.
    progress.next_update = 0;
}

void progress_end(Progress& progress)
{
    // Must come before shown is reset, or progress_clear would return without blanking the line.
    progress_clear(progress);
    progress.shown = false;
}

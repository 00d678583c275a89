/*
 * Judges a container's table in steps that share one TableCoherence: coherence_start resets it,
 * coherence_add takes the entries in turn, and coherence_holds comes last and searches the bytes
 * that no entry's record covers. The entries leave behind a bounded list of extents, whose gaps
 * are what is scanned. With coherence_holds_in that last step gets a RecoveryWork of its own.
 */
#include "kwil/table_coherence.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "kwil/container_format.h"

namespace {

// Sorts extents and merges those that meet or overlap.
void merge_extents(std::vector<Extent>& extents)
{
    std::sort(extents.begin(), extents.end(),
              [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
    // Compacts in place: kept never passes the extent being read, so no unread one is overwritten.
    // [10, 20), [15, 18) and [20, 30) become [10, 30).
    std::size_t kept = 0;
    for (const Extent& extent : extents) {
        if (kept > 0 && extent.begin <= extents[kept - 1].end)
            extents[kept - 1].end = std::max(extents[kept - 1].end, extent.end);
        else
            extents[kept++] = extent;
    }
    extents.resize(kept);
}

} // namespace

void coherence_start(TableCoherence& coherence, std::uint32_t record_count,
                     std::uint64_t container_size)
{
    // Widened to 64 bits before multiplying, so that a large record_count cannot wrap round to a
    // table that seems to fit.
    coherence.table_end = kTableOffset + std::uint64_t{kEntrySize} * record_count;
    coherence.fits = record_count >= 1 && coherence.table_end <= container_size;
    coherence.every_entry_a_record = true;
    coherence.reached.clear();
    coherence.untold = false;
    coherence.unreached = 0;
}

void coherence_add(TableCoherence& coherence, std::uint32_t offset, const ProbedRecord& probed)
{
    if (probed.found == Found::none) {
        coherence.every_entry_a_record = false;
        return;
    }
    if (coherence.untold)
        return;
    std::vector<Extent>& reached = coherence.reached;
    Extent extent{offset, std::uint64_t{offset} + probed.bytes};
    // Pack's entries follow one another: most extend the last.
    if (!reached.empty() && extent.begin >= reached.back().begin &&
        extent.begin <= reached.back().end) {
        reached.back().end = std::max(reached.back().end, extent.end);
        return;
    }
    // Sorting waits until the list is full; untold is set only when merging frees no place.
    if (reached.size() == kMostExtents) {
        merge_extents(reached);
        if (reached.size() == kMostExtents) {
            coherence.untold = true;
            return;
        }
    }
    reached.push_back(extent);
}

bool coherence_holds(TableCoherence& coherence, RecoveryWork& work)
{
    if (!coherence.fits || !coherence.every_entry_a_record)
        return false;
    coherence.unreached = UINT64_MAX;
    if (coherence.untold)
        return true;
    merge_extents(coherence.reached);
    // With the table ending at 100, extents [100, 150) and [170, 200) and a size of 210, the gaps
    // are [150, 170) and [200, 210), and unreached comes to 30.
    std::uint64_t from = coherence.table_end, unreached = 0;
    FoundRecord found{};
    for (const Extent& extent : coherence.reached) {
        if (extent.begin > from && (find_record(work, from, extent.begin, 1, 0, &found) ||
                                    stream_within(work, from, extent.begin)))
            return false;
        unreached += extent.begin > from ? extent.begin - from : 0;
        // The max keeps from in place when an entry points into the table itself.
        from = std::max(from, extent.end);
    }
    std::uint64_t size = work.container.size;
    if (find_record(work, from, size, 1, 0, &found) || stream_within(work, from, size))
        return false;
    coherence.unreached = unreached + (size > from ? size - from : 0);
    return true;
}

bool coherence_holds_in(TableCoherence& coherence, const ContainerSource& container, int* error)
{
    *error = 0;
    // Nothing is read where the entries alone decide.
    if (!coherence.fits || !coherence.every_entry_a_record || coherence.untold)
        return coherence.fits && coherence.every_entry_a_record;
    // nothrow gives null on failure, reported as ENOMEM instead of thrown.
    std::unique_ptr<RecoveryWork> work(new (std::nothrow) RecoveryWork);
    if (work == nullptr) {
        *error = ENOMEM;
        return false;
    }
    recovery_work_start(*work, container, 1);
    bool holds = coherence_holds(coherence, *work);
    *error = work->error;
    recovery_work_end(*work);
    return holds;
}

#include "kwil/record_scan.h"

#include <algorithm>
#include <cerrno>

#include "kwil/container_format.h"
#include "platform/files.h"

namespace {

constexpr std::uint64_t kBaseBudget = 16u << 20;

// The chain as its cheap test sees it, a feed: from an offset on, each
// record's prefix and zlib header leading to the next, before a limit and
// below 2^31, at most a count of them, numbered from 1. Walked on the
// calling thread as the records are handed out, so that the records are
// verified side by side while the walk goes on.
struct ChainFeed {
    RecoveryWork* work;
    std::uint64_t start;  // the first record's offset
    std::uint64_t limit;
    std::uint64_t most;
    std::uint64_t at;     // the next record's offset
    std::size_t next;     // its index
};

TableStep next_link(void* context, std::size_t* index, std::uint32_t* offset)
{
    auto* feed = static_cast<ChainFeed*>(context);
    std::span<const std::uint8_t> bytes;
    std::uint32_t record_bytes = 0;
    if (feed->next > feed->most || feed->at >= feed->limit || feed->at >= kOffsetLimit ||
        !bytes_at(*feed->work, feed->at, &bytes) || !may_begin_record(bytes, &record_bytes) ||
        feed->at + record_bytes > feed->limit)
        return TableStep::end;
    *index = feed->next++;
    *offset = static_cast<std::uint32_t>(feed->at);
    feed->at += record_bytes;
    return TableStep::entry;
}

void rewind_links(void* context, std::size_t index)
{
    auto* feed = static_cast<ChainFeed*>(context);
    feed->at = feed->start;
    feed->next = 1;
    std::size_t skipped;
    std::uint32_t offset;
    while (feed->next < index && next_link(feed, &skipped, &offset) == TableStep::entry) {
    }
}

// A chain as it is verified: the run so far, and what it may take.
struct ChainTake {
    ChainRun* run;
    std::uint64_t container_size;
    std::uint64_t max_count;
    std::uint32_t record_size;
};

// Whether probed, at offset, continues a chain whose records inflate to
// record_size (any, when 0): a record that ends the container may be
// shorter.
bool continues(const ProbedRecord& probed, std::uint64_t offset, std::uint32_t record_size,
               std::uint64_t container_size)
{
    if (probed.found != Found::intact || !probed.exact)
        return false;
    return record_size == 0 || probed.inflated == record_size ||
           offset + probed.bytes == container_size;
}

bool take_link(void* context, std::size_t, std::uint32_t offset, const ProbedRecord& probed)
{
    auto* take = static_cast<ChainTake*>(context);
    ChainRun& run = *take->run;
    if (run.count == take->max_count ||
        !continues(probed, offset, take->record_size, take->container_size))
        return false;
    // The record taken last is now one of those before the last.
    if (run.count == 1)
        run.least = run.most = run.last;
    else if (run.count > 1) {
        run.least = std::min(run.least, run.last);
        run.most = std::max(run.most, run.last);
    }
    run.last = probed.inflated;
    run.inflated += probed.inflated;
    run.end = offset + probed.bytes;
    ++run.count;
    // A shorter record ends the container, and so the run.
    bool shorter = take->record_size != 0 && probed.inflated != take->record_size;
    return !shorter;
}

} // namespace

void recovery_work_start(RecoveryWork& work, const ContainerSource& container,
                         unsigned threads)
{
    work.container = container;
    work.threads = std::max(threads, 1u);
    work.scan_budget = kBaseBudget + container.size;
    work.scan_stopped = false;
    work.error = 0;
    work.own.lazy.tried = false;
    work.own.remembers = false;
    work.bytes.start = 0;
    work.bytes.held = 0;
}

void recovery_work_end(RecoveryWork& work)
{
    probe_area_end(work.own);
}

bool container_bytes_at(const ContainerSource& container, ContainerBytes& held,
                        std::uint64_t offset, std::span<const std::uint8_t>* bytes)
{
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
        kWindowSize, offset < container.size ? container.size - offset : 0));
    if (container.file == nullptr || want == 0) {
        *bytes = want == 0 ? std::span<const std::uint8_t>{}
                           : container.bytes.subspan(static_cast<std::size_t>(offset), want);
        return true;
    }
    if (offset < held.start || offset + want > held.start + held.held) {
        if (!read_container_at(container, offset, held.buffer.data(), held.buffer.size(),
                               &held.held)) {
            held.held = 0;
            return false;
        }
        held.start = offset;
    }
    *bytes = std::span(held.buffer.data() + (offset - held.start),
                       std::min<std::size_t>(want, held.start + held.held - offset));
    return true;
}

std::uint64_t scan_cost(std::uint64_t records, std::uint64_t consumed, std::uint64_t inflated)
{
    return records * kRecordCost + consumed + inflated;
}

bool spend_scan(RecoveryWork& work, std::uint64_t cost)
{
    if (cost > work.scan_budget) {
        work.scan_budget = 0;
        work.scan_stopped = true;
        return false;
    }
    work.scan_budget -= cost;
    return true;
}

bool bytes_at(RecoveryWork& work, std::uint64_t offset, std::span<const std::uint8_t>* bytes)
{
    errno = 0;
    if (container_bytes_at(work.container, work.bytes, offset, bytes))
        return true;
    work.error = failed_errno();
    return false;
}

bool find_record(RecoveryWork& work, std::uint64_t from, std::uint64_t to, std::uint64_t step,
                 std::uint32_t record_size, FoundRecord* found)
{
    std::uint64_t limit = std::min<std::uint64_t>(to, work.container.size);
    for (std::uint64_t at = from; at < limit && at < kOffsetLimit; at += step) {
        std::span<const std::uint8_t> bytes;
        std::uint32_t record_bytes = 0;
        if (!bytes_at(work, at, &bytes))
            return false;
        if (!may_begin_record(bytes, &record_bytes) || at + record_bytes > limit)
            continue;
        ProbedRecord probed{};
        if (!probe_at(work.container, static_cast<std::uint32_t>(at), work.own, &probed,
                      &work.error))
            return false;
        if (continues(probed, at, record_size, work.container.size)) {
            *found = {at, probed};
            return true;
        }
        if (!spend_scan(work, scan_cost(1, probed.consumed, probed.inflated)))
            return false;
    }
    return false;
}

namespace {

// Follows the chain from at on, after the records take's run holds, at most
// most records more, on threads threads.
void follow_part(RecoveryWork& work, ChainTake& take, std::uint64_t at, std::uint64_t limit,
                 std::uint64_t most, unsigned threads)
{
    ChainFeed chain{&work, at, limit, most, at, 1};
    // As many records as could lie there, for whether threads pay.
    std::uint64_t room = limit > at ? (limit - at) / kSmallestRecord : 0;
    EntryFeed feed{&chain, next_link, rewind_links, static_cast<std::size_t>(std::min(room, most))};
    int error = 0;
    if (!probe_fed(work.container, feed, threads, {take_link, &take}, work.own, &error))
        work.error = error;
}

} // namespace

ChainRun follow_chain(RecoveryWork& work, std::uint64_t offset, std::uint64_t to,
                      std::uint64_t max_count, std::uint32_t record_size)
{
    ChainRun run{offset, offset, 0, 0, 0, 0, 0};
    std::uint64_t limit = std::min<std::uint64_t>(to, work.container.size);
    // The first records are read on the calling thread: most chains the
    // scan finds are short, and threads pay only for a long one.
    std::uint64_t first = std::min<std::uint64_t>(max_count, kParallelEntries);
    ChainTake take{&run, work.container.size, first, record_size};
    follow_part(work, take, offset, limit, first, 1);
    bool shorter = record_size != 0 && run.count > 0 && run.last != record_size;
    if (run.count < first || first == max_count || shorter || work.error != 0)
        return run;
    take.max_count = max_count;
    follow_part(work, take, run.end, limit, max_count - first, work.threads);
    return run;
}

bool stream_within(RecoveryWork& work, std::uint64_t from, std::uint64_t to)
{
    std::uint64_t limit = std::min<std::uint64_t>(to, work.container.size);
    for (std::uint64_t at = from; at < limit && at < kOffsetLimit; ++at) {
        std::span<const std::uint8_t> bytes;
        std::uint32_t record_bytes = 0;
        if (!bytes_at(work, at, &bytes))
            return true;
        if (!begins_headed(bytes, &record_bytes))
            continue;
        // Right where a record ends, where pack put the next, a prefix and
        // a zlib header are one.
        if (at == from)
            return true;
        ProbedRecord probed{};
        if (!probe_at(work.container, static_cast<std::uint32_t>(at), work.own, &probed,
                      &work.error))
            return true;
        if (probed.inflated >= kStreamEvidence ||
            !spend_scan(work, scan_cost(1, probed.consumed, probed.inflated)))
            return true;
    }
    return false;
}

ChainRun walk_chain(RecoveryWork& work, std::uint64_t offset, std::uint64_t to,
                    std::uint64_t max_count)
{
    ChainRun run{offset, offset, 0, 0, 0, 0, 0};
    ChainFeed chain{&work, offset, std::min<std::uint64_t>(to, work.container.size), max_count,
                    offset, 1};
    std::size_t index;
    std::uint32_t at;
    while (next_link(&chain, &index, &at) == TableStep::entry)
        ++run.count;
    run.end = chain.at;
    return run;
}

/*
 * Finds out what lies at an offset of a container by inflating it as check does and judging the
 * outcome. A list of offsets goes through the record pipeline: one step fills a job per entry,
 * possibly on several threads, and another hands the jobs to the caller in feed order, keeping the
 * first failure in the run's shared state. A cheaper test looks at the length prefix and zlib
 * header alone, without inflating.
 */
#include "kwil/record_probe.h"

#include <algorithm>
#include <cerrno>

#include <zlib.h>

#include "kwil/container_format.h"
#include "platform/files.h"

namespace {

// In these three cases the whole packed length lies within the bytes read: inflated_status
// replaces them when the window or the file cuts the stream.
bool streamed(RecordStatus status)
{
    return status == RecordStatus::complete || status == RecordStatus::overlong ||
           status == RecordStatus::damaged;
}

// A record as probe_fed's pipeline reads it.
struct ProbeJob {
    RecordEntry entry;
    ProbedRecord probed;
    bool failed;
    int error;
};

struct ProbeRun {
    const ContainerSource* container;
    const ProbeTake* take;
    int error;  // why a read failed; 0: none did
};

bool do_probe(void* context, void* slot, void* thread_area)
{
    auto* run = static_cast<ProbeRun*>(context);
    auto* job = static_cast<ProbeJob*>(slot);
    job->error = 0;
    job->failed = !probe_at(*run->container, job->entry.offset,
                            *static_cast<ProbeArea*>(thread_area), &job->probed, &job->error);
    // Only a lack of memory gives false, which lets the pipeline try the record again. Other
    // failures wait in the job until take_probes reaches them, after the records before.
    return !(job->failed && job->error == ENOMEM);
}

bool take_probes(void* context, void* const* slots, std::size_t count)
{
    auto* run = static_cast<ProbeRun*>(context);
    for (std::size_t i = 0; i < count; ++i) {
        auto* job = static_cast<ProbeJob*>(slots[i]);
        if (job->failed) {
            run->error = job->error;
            return false;
        }
        // A stop asked for here leaves run->error at 0, so probe_fed still returns true.
        if (!run->take->take(run->take->context, job->entry.index, job->entry.offset,
                             job->probed))
            return false;
    }
    return true;
}

void feed_failed(void* context, int error)
{
    static_cast<ProbeRun*>(context)->error = error;
}

void end_probe_area(void*, void* thread_area)
{
    probe_area_end(*static_cast<ProbeArea*>(thread_area));
}

} // namespace

ProbedRecord probed_of(const CheckedRecord& checked, std::span<const std::uint8_t> window)
{
    const RecordRead& read = checked.read;
    // With a one-byte prefix, a packed length of 100 and a stream that ends after 90 bytes, unused
    // is 10: consumed becomes 90, bytes 101, and the record is intact but not exact.
    std::size_t unused = std::min(checked.unused, read.source_length);
    ProbedRecord probed{Found::none, 0, static_cast<std::uint32_t>(read.inflated), false,
                        static_cast<std::uint32_t>(read.source_length - unused)};
    std::size_t at = read.prefix.size;
    bool headed = streamed(read.status) && read.source_length >= 2 && at + 2 <= window.size() &&
                  zlib_header_valid(window[at], window[at + 1]);
    if (!headed)
        return probed;
    probed.bytes = static_cast<std::uint32_t>(read.prefix.size + read.prefix.packed_length);
    bool complete = read.status == RecordStatus::complete;
    probed.found = complete ? Found::intact : Found::headed;
    probed.exact = complete && unused == 0;
    return probed;
}

bool begins_headed(std::span<const std::uint8_t> bytes, std::uint32_t* record_bytes)
{
    LengthPrefix prefix = decode_length_prefix(bytes.first(std::min(bytes.size(), kMaxPrefixSize)));
    if (prefix.size == 0 || prefix.packed_length < kSmallestStream)
        return false;
    // Summed in 64 bits, so that a packed length near 2^32 cannot wrap to a total that fits the
    // window.
    std::uint64_t total = std::uint64_t{prefix.size} + prefix.packed_length;
    if (total > kWindowSize || prefix.size + 2 > bytes.size() ||
        !zlib_header_valid(bytes[prefix.size], bytes[prefix.size + 1]))
        return false;
    *record_bytes = static_cast<std::uint32_t>(total);
    return true;
}

bool may_begin_record(std::span<const std::uint8_t> bytes, std::uint32_t* record_bytes)
{
    std::uint32_t total = 0;
    if (!begins_headed(bytes, &total) || total > bytes.size())
        return false;
    *record_bytes = total;
    return true;
}

void probe_area_end(ProbeArea& area)
{
    lazy_inflater_end(area.lazy);
}

bool probe_at(const ContainerSource& container, std::uint32_t offset, ProbeArea& area,
              ProbedRecord* probed, int* error)
{
    if (lazy_inflater_ready(area.lazy) != Z_OK) {
        *error = ENOMEM;
        return false;
    }
    // In a zeroed area remembers is false, so offset 0 is not mistaken for one already read.
    if (area.remembers && area.last_offset == offset) {
        *probed = area.last;
        return true;
    }
    errno = 0;
    CheckedRecord checked =
        check_record(container, offset, area.window, area.block_and_spare, area.lazy.inflater);
    if (checked.read.status == RecordStatus::read_error) {
        *error = failed_errno();
        return false;
    }
    if (checked.read.status == RecordStatus::no_memory) {
        *error = ENOMEM;
        return false;
    }
    *probed = probed_of(checked, std::span(area.window.data(), checked.read.bytes_read));
    // Reached only after a successful reading, so a failed one is not remembered and the offset is
    // read again when asked for.
    area.remembers = true;
    area.last_offset = offset;
    area.last = *probed;
    return true;
}

bool probe_fed(const ContainerSource& container, const EntryFeed& feed, unsigned threads,
               const ProbeTake& take, ProbeArea& own, int* error)
{
    ProbeRun run{&container, &take, 0};
    ProbeJob job{};
    RecordSteps steps{&run,        sizeof(ProbeJob), sizeof(ProbeArea), do_probe,
                      take_probes, feed_failed,      end_probe_area};
    // The pipeline returns nothing: failures come back in run.error, set by take_probes or
    // feed_failed.
    run_fed_pipeline(steps, feed, threads, &job, &own);
    *error = run.error;
    return run.error == 0;
}

#include "kwil/container_builder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <new>

#include <zlib.h>

#include "kwil/container_writer.h"
#include "kwil/ordered_pool.h"
#include "platform/files.h"
#include "platform/writing.h"

namespace {

// The source is packed in segments of 64 chunks (about 255 KiB): segments
// are read and packed side by side and their records written in source
// order, so the container is the same whatever the thread count. A whole
// number of chunks, so that only the source's last chunk is short and its
// record count stays ceil(size / kChunkSize). Small, so that a segment the
// calling thread packs while it waits holds the writing back only briefly,
// and the ring, of 8 segments a thread, takes what two segments of 1 MiB
// did (packing 256 MiB on 15 processors took a quarter less time).
constexpr std::size_t kSegmentRecords = 64;
constexpr std::size_t kSegment = kSegmentRecords * kChunkSize;
constexpr std::size_t kSegmentsPerThread = 8;

struct Segment {
    // Where the segment's source begins, and the bytes to read there on
    // the thread that packs it; 0: read already, into source.
    std::uint64_t offset;
    std::size_t unread;
    int read_error;  // 0, or the errno value of a failed read of it
    std::size_t source_bytes;
    std::size_t record_count;
    int error;  // Z_OK, or the zlib result that stopped the packing
    std::array<std::uint16_t, kSegmentRecords> sizes;  // each record's bytes
    std::array<std::uint16_t, kSegmentRecords> held;   // and the source bytes it holds
    std::array<std::uint8_t, kSegment> source;
    std::array<std::uint8_t, kSegmentRecords * kWindowSize> records;
};

// Each thread's own compressor, set up on its first segment.
struct PackerArea {
    RecordPacker packer;
    bool tried;
    int start_result;
};

// A container written in place holds its records back until this many
// follow the room for its header and table: some file systems (FAT through
// FUSE among them) lose a rewrite of the last block of a file that is still
// open, and no block of FAT's is larger. A container whose records never
// reach it is written front to back once they are all known.
constexpr std::size_t kHeldBack = 256 * 1024;

struct HeldBack {
    std::uint64_t expected;  // the records the source's size makes
    std::uint64_t room;    // the bytes of the header and the table for them
    std::size_t bytes;     // records held in records
    bool released;         // the room and the records are written
    std::array<std::uint8_t, kHeldBack> records;
};

struct Packing {
    const RecordBuild* build;
    HeldBack* held;  // null: the records go straight to their stream
    std::vector<std::uint16_t>* sizes;
    RecordBounds bounds;
    RecordsSoFar so_far;
    std::uint64_t read;  // source bytes read into segments
    std::uint64_t done;  // source bytes whose records are written
    BuildResult result;
    bool pooled;   // segments are packed side by side
    bool resume;   // the pool took memory a segment needed: the rest alone, from done
};

// The pool's make: the next whole segment within the size the source had,
// to be read by position on the thread that packs it, so that reading is
// done side by side too; the rest, the size's last part and whatever the
// source holds past it, read here a whole segment at a time, so that
// segments are cut where one thread cuts them.
bool plan_segment(void* context, void* slot)
{
    auto* run = static_cast<Packing*>(context);
    auto* segment = static_cast<Segment*>(slot);
    std::uint64_t size = run->build->source_size;
    segment->read_error = 0;
    if (size - std::min(size, run->read) < kSegment) {
        std::size_t got = 0;
        if (!read_at(run->build->source, run->read, segment->source.data(), kSegment, &got)) {
            run->result = {BuildFailure::read, failed_errno()};
            return false;
        }
        segment->unread = 0;
        segment->source_bytes = got;
        run->read += got;
        return got > 0;
    }
    segment->offset = run->read;
    segment->unread = kSegment;
    segment->source_bytes = 0;
    run->read += segment->unread;
    return true;
}

// Reads what plan_segment left to read of segment; a source that has
// shrunk since gives fewer bytes. Returns false, the error in the segment,
// when the read fails.
bool read_planned(const Packing& run, Segment& segment)
{
    if (segment.unread == 0)
        return true;
    std::size_t got = 0;
    if (!read_at(run.build->source, segment.offset, segment.source.data(), segment.unread, &got)) {
        segment.read_error = failed_errno();
        return false;
    }
    segment.source_bytes = got;
    return true;
}

bool read_segment(void* context, void* slot)
{
    auto* run = static_cast<Packing*>(context);
    auto* segment = static_cast<Segment*>(slot);
    std::FILE* source = run->build->source;
    segment->unread = 0;
    segment->read_error = 0;
    std::size_t have = 0;
    while (have < kSegment) {
        std::size_t got = std::fread(segment->source.data() + have, 1, kSegment - have, source);
        if (got == 0)
            break;
        have += got;
    }
    if (std::ferror(source)) {
        run->result = {BuildFailure::read, failed_errno()};
        return false;
    }
    segment->source_bytes = have;
    run->read += have;
    return have > 0;
}

bool pack_segment(void* context, void* slot, void* thread_area)
{
    auto* run = static_cast<Packing*>(context);
    auto* segment = static_cast<Segment*>(slot);
    auto* area = static_cast<PackerArea*>(thread_area);
    segment->record_count = 0;
    if (!read_planned(*run, *segment))
        return true;  // told in order, by append_segment
    if (!area->tried) {
        area->tried = true;
        area->start_result = packer_start(area->packer, run->build->level);
    }
    segment->error = area->start_result;
    std::size_t used = 0, written = 0;
    while (segment->error == Z_OK && used < segment->source_bytes) {
        // A record takes at most a window: the room is there for each.
        std::span<std::uint8_t, kWindowSize> record(segment->records.data() + written,
                                                    kWindowSize);
        PackedRecord packed = pack_record(
            area->packer, std::span(segment->source.data() + used, segment->source_bytes - used),
            record);
        segment->error = packed.error;
        if (packed.error != Z_OK)
            break;
        segment->sizes[segment->record_count] = static_cast<std::uint16_t>(packed.record_bytes);
        segment->held[segment->record_count++] = static_cast<std::uint16_t>(packed.source_bytes);
        used += packed.source_bytes;
        written += packed.record_bytes;
    }
    return segment->error != Z_MEM_ERROR;
}

void end_packer(void*, void* thread_area)
{
    auto* area = static_cast<PackerArea*>(thread_area);
    if (area->tried)
        packer_end(area->packer);
}

// Counts a packed segment's records into run, in order, each record's size
// appended to run's list, and stores the bytes of those counted in
// *counted_bytes. Stops, with run's result set, and returns false as soon
// as the container can no longer keep every record below 2^31 or the list
// cannot grow.
bool count_segment(Packing& run, const Segment& segment, std::size_t* counted_bytes)
{
    *counted_bytes = 0;
    for (std::size_t i = 0; i < segment.record_count; ++i) {
        std::size_t bytes = segment.sizes[i];
        run.so_far = {run.so_far.count + 1, run.so_far.bytes + bytes, bytes};
        run.done += segment.held[i];
        std::uint64_t done = run.done, size = run.build->source_size;
        // The source may have grown since its size was taken: what is left
        // counts at least as much as what has been read and not written.
        std::uint64_t left = std::max<std::uint64_t>(size > done ? size - done : 0,
                                                     run.read - done);
        if (!container_can_hold(run.so_far, left, run.bounds)) {
            run.result = {BuildFailure::too_large, 0};
            return false;
        }
        // A throw must not leave the pool with its threads still running:
        // a failed reservation of the list of sizes ends the pack here.
        try {
            run.sizes->push_back(static_cast<std::uint16_t>(bytes));
        } catch (const std::bad_alloc&) {
            run.result = {BuildFailure::compress, Z_MEM_ERROR};
            return false;
        }
        *counted_bytes += bytes;
    }
    return true;
}

// Appends bytes of records to the records' stream, or holds them back
// while run's container in place has fewer than kHeldBack: once it has
// that many, the records held and these after its room, which is sought
// past, not written: the table is written there once, last. Returns false,
// with errno set, when a write fails.
bool write_records(Packing& run, const std::uint8_t* records, std::size_t bytes)
{
    std::FILE* out = run.build->records;
    HeldBack* held = run.held;
    if (held != nullptr && !held->released && held->bytes + bytes < kHeldBack) {
        std::copy_n(records, bytes, held->records.data() + held->bytes);
        held->bytes += bytes;
        return true;
    }
    // The records lie end to end: one write takes them all, past the
    // stream's buffer, without a copy into it.
    ByteSpan spans[2] = {{held != nullptr ? held->records.data() : nullptr, 0},
                         {records, bytes}};
    if (held != nullptr && !held->released) {
        held->released = true;
        spans[0].size = held->bytes;
        if (!seek_to(out, held->room))
            return false;
    }
    return write_spans(out, spans, 2);
}

// Appends a packed segment's records to the records' stream, in order, and
// tells progress. Stops, having written none of them, when the segment
// failed or as soon as the container can no longer keep every record below
// 2^31.
bool append_segment(Packing& run, const Segment& segment)
{
    // The threads and their ring may be what took the memory: the rest is
    // packed alone, from this segment on.
    if (segment.read_error != 0) {
        run.result = {BuildFailure::read, segment.read_error};
        return false;
    }
    if (segment.error == Z_MEM_ERROR && run.pooled) {
        run.resume = true;
        return false;
    }
    if (segment.error != Z_OK) {
        run.result = {BuildFailure::compress, segment.error};
        return false;
    }
    std::size_t bytes = 0;
    if (!count_segment(run, segment, &bytes))
        return false;
    if (!write_records(run, segment.records.data(), bytes)) {
        run.result = {BuildFailure::records, failed_errno()};
        return false;
    }
    // Past the room made for the table, a record more can never fit: the
    // rest of a source larger than its size said is not read.
    if (run.held != nullptr && run.held->released && run.so_far.count > run.held->expected) {
        run.result = {BuildFailure::changed, 0};
        return false;
    }
    if (run.build->progress != nullptr)
        run.build->progress(run.build->progress_context, run.done);
    return true;
}

// The pool's take: segments' records appended in the order of the source.
bool take_segments(void* context, void* const* slots, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!append_segment(*static_cast<Packing*>(context),
                            *static_cast<const Segment*>(slots[i])))
            return false;
    return true;
}

// Writes sizes' table entries to container after entry 0.
bool write_table(std::FILE* container, const std::vector<std::uint16_t>& sizes)
{
    std::uint64_t offset = kTableOffset + kEntrySize * (sizes.size() + 1);
    std::array<std::uint8_t, kEntrySize> entry;
    write_entry(entry, 0);
    bool ok = std::fwrite(entry.data(), 1, entry.size(), container) == entry.size();
    for (std::size_t i = 0; ok && i < sizes.size(); ++i) {
        write_entry(entry, static_cast<std::uint32_t>(offset));
        ok = std::fwrite(entry.data(), 1, entry.size(), container) == entry.size();
        offset += sizes[i];
    }
    return ok;
}

} // namespace

std::size_t container_build_work_size()
{
    return sizeof(Segment);
}

namespace {

// build_records, holding records back in held when it is not null.
BuildResult build_records_holding(const RecordBuild& build, std::vector<std::uint16_t>& sizes,
                                  HeldBack* held)
{
    Packing run{&build, held, &sizes, record_bounds(build.level), {0, 0, 0}, 0, 0,
                {BuildFailure::none, 0}, true, false};
    PoolSteps steps{&run, sizeof(Segment), read_segment, pack_segment, take_segments,
                    sizeof(PackerArea), end_packer, 1};
    PoolSteps side_by_side = steps;
    side_by_side.make = plan_segment;
    // A source of one segment or two gains nothing from threads.
    bool ran = build.threads > 1 && build.source_size > 2 * kSegment &&
               run_in_order(side_by_side, build.threads, kSegmentsPerThread);
    run.pooled = false;
    if (ran && run.resume) {
        // Segments are cut where they began: the container is the same.
        ran = false;
        run.read = run.done;
        if (!seek_to(build.source, run.done))
            run.result = {BuildFailure::read, failed_errno()};
    }
    if (!ran && run.result.failure == BuildFailure::none && run.read == run.done &&
        !(build.work != nullptr ? run_one_by_one_in(steps, build.work) : run_one_by_one(steps)))
        run.result = {BuildFailure::compress, Z_MEM_ERROR};
    return run.result;
}

} // namespace

BuildResult build_records(const RecordBuild& build, std::vector<std::uint16_t>& sizes)
{
    return build_records_holding(build, sizes, nullptr);
}

BuildResult write_header_and_table(std::FILE* container, std::string_view name,
                                   std::string_view note, const std::vector<std::uint16_t>& sizes)
{
    std::array<std::uint8_t, kHeaderSize> header;
    if (!write_header(header, name, note, static_cast<std::uint32_t>(sizes.size() + 1)))
        return {BuildFailure::field, 0};
    if (std::fwrite(header.data(), 1, header.size(), container) != header.size() ||
        !write_table(container, sizes))
        return {BuildFailure::container, failed_errno()};
    return {BuildFailure::none, 0};
}

BuildResult append_records(std::FILE* spool, std::FILE* container, std::uint64_t records_bytes,
                           std::span<char> copy)
{
    // The spool's writes are flushed, and may fail, before it is read back.
    if (std::fflush(spool) != 0)
        return {BuildFailure::records, failed_errno()};
    std::uint64_t copied = 0;
    if (!copy_in_kernel(spool, container, records_bytes, &copied))
        return {BuildFailure::container, failed_errno()};
    // What the kernel did not copy goes through the streams, whose calls
    // say which side fails.
    if (copied < records_bytes && std::fseek(spool, static_cast<long>(copied), SEEK_SET) != 0)
        return {BuildFailure::records, failed_errno()};
    while (copied < records_bytes) {
        std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(records_bytes - copied, copy.size()));
        std::size_t got = std::fread(copy.data(), 1, want, spool);
        if (got == 0) {
            if (!std::ferror(spool))
                errno = EIO;  // shorter than it was written
            return {BuildFailure::records, failed_errno()};
        }
        if (std::fwrite(copy.data(), 1, got, container) != got)
            return {BuildFailure::container, failed_errno()};
        copied += got;
    }
    return {BuildFailure::none, 0};
}

std::uint64_t records_bytes(const std::vector<std::uint16_t>& sizes)
{
    std::uint64_t bytes = 0;
    for (std::uint16_t size : sizes)
        bytes += size;
    return bytes;
}

std::uint64_t container_bytes(const std::vector<std::uint16_t>& sizes)
{
    return kTableOffset + kEntrySize * (sizes.size() + 1) + records_bytes(sizes);
}

BuildResult build_container(const RecordBuild& build, std::FILE* container,
                            std::string_view name, std::string_view note)
{
    if (!header_fields_fit(name, note))
        return {BuildFailure::field, 0};
    std::vector<std::uint16_t> sizes;
    std::vector<char> copy(4096);  // on the heap: the stack may be small
    BuildResult result = build_records(build, sizes);
    if (result.failure == BuildFailure::none)
        result = write_header_and_table(container, name, note, sizes);
    if (result.failure == BuildFailure::none)
        result = append_records(build.records, container, records_bytes(sizes), copy);
    return result;
}


BuildResult build_container_in_place(const RecordBuild& build, std::FILE* container,
                                     std::string_view name, std::string_view note,
                                     std::vector<std::uint16_t>& sizes)
{
    if (!header_fields_fit(name, note))
        return {BuildFailure::field, 0};
    std::unique_ptr<HeldBack> held(new (std::nothrow) HeldBack);
    if (held == nullptr)
        return {BuildFailure::compress, Z_MEM_ERROR};
    std::uint64_t records = chunk_count(build.source_size);
    held->expected = records;
    held->room = kTableOffset + kEntrySize * (records + 1);
    held->bytes = 0;
    held->released = false;
    BuildResult result = build_records_holding(build, sizes, held.get());
    if (result.failure == BuildFailure::records)
        return {BuildFailure::container, result.error};
    if (result.failure != BuildFailure::none)
        return result;
    // Records all held have no room yet: the table is made for as many as
    // there are, so that a file whose size is not what it holds (the
    // system's pseudo-files) is packed as it reads.
    if (held->released && sizes.size() != records)
        return {BuildFailure::changed, 0};
    // The room is rewritten with kHeldBack bytes of records after it.
    if (held->released && !seek_to(container, 0))
        return {BuildFailure::container, failed_errno()};
    result = write_header_and_table(container, name, note, sizes);
    ByteSpan rest{held->records.data(), held->bytes};
    if (result.failure == BuildFailure::none && !held->released &&
        !write_spans(container, &rest, 1))
        return {BuildFailure::container, failed_errno()};
    return result;
}

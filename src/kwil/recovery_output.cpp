#include "kwil/recovery_output.h"

#include <array>
#include <cerrno>
#include <memory>
#include <new>

#include "kwil/container_format.h"
#include "kwil/record_pipeline.h"
#include "kwil/record_scan.h"
#include "platform/files.h"
#include "platform/writing.h"

namespace {

const std::array<std::uint8_t, kBlockSize> kZeros{};

// The plan's records handed out in order, each piece's walked by their
// prefixes from its first, numbered from 1.
struct PlanFeed {
    const ContainerSource* container;
    const RecoveryPlan* plan;
    ContainerBytes bytes;
    std::size_t next_piece;
    std::uint64_t left;  // records of the piece being walked not yet handed out
    std::uint64_t at;    // the next one's offset
    std::size_t next_index;
};

TableStep next_planned(void* context, std::size_t* index, std::uint32_t* offset)
{
    auto* feed = static_cast<PlanFeed*>(context);
    const std::vector<PlanPiece>& pieces = feed->plan->pieces;
    while (feed->left == 0) {
        if (feed->next_piece == pieces.size())
            return TableStep::end;
        const PlanPiece& piece = pieces[feed->next_piece++];
        feed->left = piece.gap ? 0 : piece.count;
        feed->at = piece.offset;
    }
    *index = feed->next_index++;
    *offset = static_cast<std::uint32_t>(feed->at);
    --feed->left;
    std::span<const std::uint8_t> bytes;
    if (!container_bytes_at(*feed->container, feed->bytes, feed->at, &bytes))
        return TableStep::read_error;
    // A prefix that no longer reads is a container changed: its record
    // reads so too.
    LengthPrefix prefix = decode_length_prefix(bytes.first(std::min(bytes.size(), kMaxPrefixSize)));
    feed->at += prefix.size + std::uint64_t{prefix.packed_length} + (prefix.size == 0);
    return TableStep::entry;
}

void rewind_planned(void* context, std::size_t index)
{
    auto* feed = static_cast<PlanFeed*>(context);
    feed->next_piece = 0;
    feed->left = 0;
    feed->next_index = 1;
    std::size_t skipped;
    std::uint32_t offset;
    while (feed->next_index < index && next_planned(feed, &skipped, &offset) == TableStep::entry) {
    }
}

// A record read as check reads it: the same bytes as the converter's for
// an intact one, and whether its stream ends where its packed length does.
struct WriteJob {
    RecordEntry entry;
    RecordStatus status;
    std::size_t inflated;
    std::size_t unused;
    std::array<std::uint8_t, kBlockSize + 1> block;
};

// Each thread's window and inflater, set up on its first record.
struct WriteArea {
    std::array<std::uint8_t, kWindowSize> window;
    LazyInflater lazy;
};

// What the writer takes in order: the piece whose records are due, and
// how the writing ended.
struct PlanWriter {
    RecoveryPlan* plan;
    std::FILE* output;
    std::size_t next_piece;
    std::size_t piece;   // the piece being written
    std::uint64_t left;  // its records still due
    Outcome outcome;
    bool changed;
    bool unverified;
    std::array<ByteSpan, kTakenAtOnce> spans;
    std::size_t held;  // spans not yet written
    // The records written: how many, the least and most any but the last
    // inflated to, and the last's, for the size they agree on.
    std::uint64_t records;
    std::size_t least, most, last;
};

void tally_record(PlanWriter& writer, std::size_t inflated)
{
    if (writer.records > 0) {
        writer.least = writer.records == 1 ? writer.last : std::min(writer.least, writer.last);
        writer.most = std::max(writer.most, writer.last);
    }
    writer.last = inflated;
    ++writer.records;
}

bool write_held(PlanWriter& writer)
{
    bool written = write_spans(writer.output, writer.spans.data(), writer.held);
    writer.held = 0;
    if (!written)
        writer.outcome = Outcome::write_failed;
    return written;
}

bool write_zeros(PlanWriter& writer, std::uint64_t count)
{
    while (count > 0) {
        std::size_t now = 0;
        for (; now < writer.spans.size() && count > 0; ++now) {
            std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(count, kZeros.size()));
            writer.spans[now] = {kZeros.data(), part};
            count -= part;
        }
        writer.held = now;
        if (!write_held(writer))
            return false;
    }
    return true;
}

// Moves the writer on to the next piece of records, writing the sized gaps
// before it as zeros; false when a write fails. At the plan's end, writes
// the gaps after its last records.
bool next_records(PlanWriter& writer)
{
    std::vector<PlanPiece>& pieces = writer.plan->pieces;
    while (writer.left == 0 && writer.next_piece < pieces.size()) {
        writer.piece = writer.next_piece++;
        const PlanPiece& piece = pieces[writer.piece];
        if (!piece.gap) {
            writer.left = piece.count;
        } else if (piece.sized) {
            if (!write_held(writer) || !write_zeros(writer, piece.output_bytes))
                return false;
        }
    }
    return true;
}

bool read_planned(const ContainerSource& container, void* slot, void* thread_area)
{
    auto* job = static_cast<WriteJob*>(slot);
    auto* area = static_cast<WriteArea*>(thread_area);
    CheckedRecord checked{};
    checked.read.status = RecordStatus::no_memory;
    if (lazy_inflater_ready(area->lazy) == Z_OK)
        checked = check_record(container, job->entry.offset, area->window, job->block,
                               area->lazy.inflater);
    job->status = checked.read.status;
    job->inflated = checked.read.inflated;
    job->unused = checked.unused;
    return job->status != RecordStatus::no_memory;
}

void end_write_area(void*, void* thread_area)
{
    lazy_inflater_end(static_cast<WriteArea*>(thread_area)->lazy);
}

// Stops the writing at job, a record not as planned: one the plan only
// walked is unverified, one it verified changed; a read that failed or
// memory that lacked end it so.
bool stop_at(PlanWriter& writer, const WriteJob& job, bool walked)
{
    if (job.status == RecordStatus::read_error)
        writer.outcome = Outcome::read_failed;
    else if (job.status == RecordStatus::no_memory)
        writer.outcome = Outcome::no_memory;
    else if (walked)
        writer.unverified = true;
    else
        writer.changed = true;
    write_held(writer);
    return false;
}

bool take_planned(void* context, void* const* slots, std::size_t count)
{
    auto* writer = static_cast<PlanWriter*>(context);
    for (std::size_t i = 0; i < count; ++i) {
        auto* job = static_cast<WriteJob*>(slots[i]);
        if (!next_records(*writer))
            return false;
        PlanPiece& piece = writer->plan->pieces[writer->piece];
        if (job->status != RecordStatus::complete || (!piece.verified && job->unused != 0))
            return stop_at(*writer, *job, !piece.verified);
        if (!piece.verified)
            piece.output_bytes += job->inflated;
        writer->spans[writer->held++] = {job->block.data(), job->inflated};
        tally_record(*writer, job->inflated);
        --writer->left;
    }
    return write_held(*writer);
}

} // namespace

namespace {

// What the steps of writing a plan share.
struct PlanWriting {
    const ContainerSource* container;
    PlanWriter writer;
    PlanFeed feed;
    WriteJob job;
    WriteArea area;
};

bool read_in_plan(void* context, void* slot, void* thread_area)
{
    return read_planned(*static_cast<PlanWriting*>(context)->container, slot, thread_area);
}

bool take_in_plan(void* context, void* const* slots, std::size_t count)
{
    return take_planned(&static_cast<PlanWriting*>(context)->writer, slots, count);
}

void feed_unread(void* context, int)
{
    static_cast<PlanWriting*>(context)->writer.outcome = Outcome::read_failed;
}

std::uint64_t planned_records(const RecoveryPlan& plan)
{
    std::uint64_t records = 0;
    for (const PlanPiece& piece : plan.pieces)
        records += piece.gap ? 0 : piece.count;
    return records;
}

// Once the walked pieces are written whole, the plan's bytes are known,
// and the size its records agree on, where the walk alone did not tell.
void settle_walked(RecoveryPlan& plan, const PlanWriter& writer)
{
    plan.output_bytes = 0;
    for (PlanPiece& piece : plan.pieces) {
        piece.verified = true;
        plan.output_bytes += piece.output_bytes;
    }
    plan.walked = false;
    if (plan.record_size == 0 && writer.records >= 2 && writer.least == writer.most)
        plan.record_size = static_cast<std::uint32_t>(writer.least);
    plan.whole = plan.whole && records_agree_in_size(plan);
}

} // namespace

RecoveryWritten write_recovery(const ContainerSource& container, RecoveryPlan& plan,
                               std::FILE* output, unsigned threads)
{
    if (plan.holds) {
        auto record_count = static_cast<std::uint32_t>(plan.entries + 1);
        Outcome outcome =
            container.file != nullptr
                ? convert_file_records(container.file, container.size, record_count, output,
                                       nullptr)
                : convert_records_in_memory(container.bytes, output, threads);
        return {outcome, false, false};
    }
    std::unique_ptr<PlanWriting> writing(new (std::nothrow) PlanWriting);
    if (writing == nullptr)
        return {Outcome::no_memory, false, false};
    for (PlanPiece& piece : plan.pieces)
        piece.output_bytes = piece.verified ? piece.output_bytes : 0;
    writing->container = &container;
    writing->area.lazy.tried = false;
    writing->writer = {&plan, output, 0, 0, 0, Outcome::converted, false, false, {}, 0,
                       0, 0, 0, 0};
    writing->feed = {&container, &plan, {}, 0, 0, 0, 1};
    writing->feed.bytes.start = 0;
    writing->feed.bytes.held = 0;
    EntryFeed feed{&writing->feed, next_planned, rewind_planned,
                   static_cast<std::size_t>(planned_records(plan))};
    RecordSteps steps{writing.get(), sizeof(WriteJob), sizeof(WriteArea), read_in_plan,
                      take_in_plan,  feed_unread,      end_write_area};
    errno = 0;
    run_fed_pipeline(steps, feed, threads, &writing->job, &writing->area);
    end_write_area(nullptr, &writing->area);
    PlanWriter& writer = writing->writer;
    bool whole = writer.outcome == Outcome::converted && !writer.changed && !writer.unverified;
    if (whole)
        next_records(writer);
    if (whole && plan.walked && writer.outcome == Outcome::converted)
        settle_walked(plan, writer);
    return {writer.outcome, writer.changed, writer.unverified};
}

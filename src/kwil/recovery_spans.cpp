#include "kwil/recovery_spans.h"

#include <algorithm>

#include "kwil/container_format.h"

namespace {

// The fewest entries whose records fill bytes: each record lies within its
// window, and bytes between two records are at least one of them.
std::uint64_t least_entries(std::uint64_t bytes)
{
    return std::max<std::uint64_t>(1, (bytes + kWindowSize - 1) / kWindowSize);
}

// The runs the scan found that are kept, in order, and the entries of the
// gaps around them (kUnknownEntries where not known).
struct Layout {
    std::vector<const ChainRun*> runs;  // the floats kept, then the right run if any
    std::vector<std::uint64_t> gaps;    // before each run, and after the last
                                        // when no right run ends the span
    bool right;
};

// The bytes of the gaps between the left chain, runs and the span's end.
std::vector<std::uint64_t> gap_bytes(const Span& span, const std::vector<const ChainRun*>& runs,
                                     bool right)
{
    std::vector<std::uint64_t> bytes;
    std::uint64_t at = span.left.end;
    for (const ChainRun* run : runs) {
        bytes.push_back(run->offset - at);
        at = run->end;
    }
    if (!right)
        bytes.push_back(span.to - at);
    return bytes;
}

// Gives each gap its entries when the entries left to them, missing,
// decide them: all of them to a gap alone, none only where it holds no
// stream (bytes that hold no record, as where bytes were inserted: empty
// says so); else every gap its fewest, where that is all of them. False
// when they do not.
bool sized_gaps(const std::vector<std::uint64_t>& bytes, std::uint64_t missing, bool empty,
                std::vector<std::uint64_t>& gaps)
{
    std::uint64_t least = 0;
    gaps.clear();
    for (std::uint64_t b : bytes) {
        gaps.push_back(least_entries(b));
        least += gaps.back();
    }
    if (bytes.size() == 1 && (missing > 0 || empty)) {
        gaps[0] = missing;
        return true;
    }
    return least == missing;
}

// Whether the entries between span's neighbours agree with runs, the right
// run among them when right: as many records as there is room for, and
// every gap's size decided. Stores the layout when they do.
bool agrees(const Span& span, const std::vector<const ChainRun*>& runs, bool right,
            Layout& layout)
{
    std::uint64_t between = entries_between(span);
    std::uint64_t placed = span.left.count;
    for (const ChainRun* run : runs)
        placed += run->count;
    bool empty = runs.size() == 1 && right && span.empty_before_right;
    if (placed > between ||
        !sized_gaps(gap_bytes(span, runs, right), between - placed, empty, layout.gaps))
        return false;
    layout.runs = runs;
    layout.right = right;
    return true;
}

// Which of what the scan found the entries between the neighbours agree
// with: all of it; else the run joined to the right neighbour alone (the
// gap before it of unknown size where the runs left out leave no entry
// missing); else nothing, one gap after the chain of what is missing.
// Where the entries
// are not known, the run joined to the container's end alone, its gap not
// sized.
Layout lay_out(const Span& span)
{
    Layout layout{{}, {}, false};
    bool right = span.right.count > 0;
    if (entries_between(span) == kUnknownEntries) {
        if (right)
            layout.runs.push_back(&span.right);
        layout.right = right;
        layout.gaps.push_back(kUnknownEntries);
        return layout;
    }
    std::vector<const ChainRun*> all;
    for (const ChainRun& run : span.floats)
        all.push_back(&run);
    if (right)
        all.push_back(&span.right);
    if (agrees(span, all, right, layout))
        return layout;
    if (right && agrees(span, {&span.right}, true, layout)) {
        // The runs left out are records: where no entry is left for them,
        // what the gap holds is not known.
        if (!span.floats.empty() && layout.gaps[0] == 0)
            layout.gaps[0] = kUnknownEntries;
        return layout;
    }
    layout = Layout{{}, {entries_between(span) - span.left.count}, false};
    return layout;
}

void push_piece(RecoveryPlan& plan, const PlanPiece& piece)
{
    if (plan.pieces.size() >= kMostPieces) {
        plan.cut = true;
        return;
    }
    plan.pieces.push_back(piece);
}

void push_records(RecoveryPlan& plan, const ChainRun& run, RecordOrigin origin,
                  std::uint64_t first_entry)
{
    if (run.count > 0)
        push_piece(plan, {false, origin, run.offset, run.end, first_entry, run.count,
                          run.inflated, false, false, true});
}

// A gap of entries (kUnknownEntries: not known) over the bytes [from, to),
// its first entry first_entry when known; none where nothing is missing.
void push_gap(RecoveryPlan& plan, std::uint64_t from, std::uint64_t to,
              std::uint64_t first_entry, std::uint64_t entries, bool at_end)
{
    bool known = entries != kUnknownEntries;
    // Bytes between records that hold none of the entries' are said where
    // records follow them; at the end they are what follows the source.
    if ((known && entries == 0 && (at_end || from == to)) || (!known && from == to))
        return;
    // Where the scan stopped, what the end holds is not known: it may not
    // be cut short.
    bool end_unknown = at_end && plan.scan_stopped;
    at_end = at_end && !end_unknown;
    bool sized = known && !at_end && !end_unknown && (plan.record_size != 0 || entries == 0);
    push_piece(plan, {true, RecordOrigin::scan, from, to, known ? first_entry : 0,
                      known ? entries : 0, sized ? entries * plan.record_size : 0, sized,
                      at_end, true});
}

// Where a record whose prefix and zlib header stand at at ends, its
// stream not intact (the chain broke there), or would end past the file:
// pack's next record begins there, and nothing within it is a record (a
// damaged record stored at level 0 still holds its source's streams). 0
// where no such record stands there.
std::uint64_t headed_over(RecoveryWork& work, std::uint64_t at)
{
    std::span<const std::uint8_t> bytes;
    std::uint32_t record_bytes = 0;
    if (!bytes_at(work, at, &bytes) || !begins_headed(bytes, &record_bytes))
        return 0;
    return at + record_bytes;
}

// The next run of records from at on within span, at most room of them:
// right after a record that stands at at, where pack put the next; else
// at the first offset where the scan finds one (find_record). None (count
// 0) where there is none, or where the container ends within the record
// at at: it is cut short there.
ChainRun next_run(RecoveryWork& work, const Span& span, std::uint64_t at, std::uint64_t room,
                  std::uint32_t record_size)
{
    ChainRun none{span.to, span.to, 0, 0, 0, 0, 0};
    std::uint64_t over = headed_over(work, at);
    if (span.to_end && over > work.container.size)
        return none;
    if (over != 0 && over < span.to) {
        ChainRun run = follow_chain(work, over, span.to, room, record_size);
        if (run.count > 0)
            return run;
        if (!spend_scan(work, scan_cost(1, 0, 0)))
            return none;
    }
    FoundRecord found{};
    while (work.error == 0 && find_record(work, at, span.to, 1, record_size, &found)) {
        ChainRun run = follow_chain(work, found.offset, span.to, room, record_size);
        if (run.count > 0)
            return run;
        at = found.offset + 1;
    }
    return none;
}

} // namespace

void agree(SizeAgreement& sizes, std::uint32_t inflated)
{
    if (sizes.seen && inflated != sizes.size)
        sizes.differ = true;
    sizes.size = inflated;
    sizes.seen = true;
}

void agree_run(SizeAgreement& sizes, const ChainRun& run, std::uint64_t container_size)
{
    if (run.count >= 2) {
        agree(sizes, run.least);
        agree(sizes, run.most);
    }
    if (run.count >= 1 && run.end != container_size)
        agree(sizes, run.last);
}

std::uint32_t agreed_size(const SizeAgreement& sizes)
{
    return sizes.seen && !sizes.differ ? sizes.size : 0;
}

std::uint64_t entries_between(const Span& span)
{
    return span.right_entry == 0 ? kUnknownEntries : span.right_entry - span.left_entry - 1;
}

void chain_span(RecoveryWork& work, Span& span)
{
    span.left = ChainRun{span.from, span.from, 0, 0, 0, 0, 0};
    span.right = span.left;
    std::uint64_t between = entries_between(span);
    if (span.ascending && between > 0)
        span.left = follow_chain(work, span.from, span.to, between, 0);
}

void scan_span(RecoveryWork& work, Span& span, std::uint32_t record_size)
{
    std::uint64_t between = entries_between(span);
    if (!span.ascending || between == 0)
        return;
    // Each run may hold what the chain left room for: a run found is not
    // yet kept, and takes no room from the next.
    std::uint64_t room =
        between != kUnknownEntries ? between - span.left.count : kUnknownEntries;
    std::uint64_t at = span.left.end, floated = 0;
    while (room > 0 && at < span.to && work.error == 0) {
        ChainRun run = next_run(work, span, at, room, record_size);
        if (run.count == 0)
            return;
        if (run.end == span.to) {
            span.right = run;
            span.empty_before_right = !stream_within(work, span.left.end, run.offset);
            return;
        }
        // A run joined to neither neighbour is kept only where the entries
        // leave room for it with the others: one that cannot be was read
        // in vain.
        floated += run.count;
        bool keepable = between != kUnknownEntries && floated <= room;
        if (span.floats.size() == kMostPieces ||
            (!keepable && !spend_scan(work, scan_cost(run.count, 0, run.inflated)))) {
            work.scan_stopped = true;
            return;
        }
        span.floats.push_back(run);
        at = run.end;
    }
}

void place_span(const Span& span, RecoveryPlan& plan)
{
    bool known = span.right_entry != 0;
    std::uint64_t next = span.left_entry + 1;
    if (!span.ascending) {
        push_gap(plan, span.from, span.from, next, entries_between(span), false);
        return;
    }
    push_records(plan, span.left, RecordOrigin::chain, known ? next : 0);
    next += span.left.count;
    Layout layout = lay_out(span);
    std::uint64_t at = span.left.end;
    for (std::size_t i = 0; i < layout.runs.size(); ++i) {
        const ChainRun& run = *layout.runs[i];
        push_gap(plan, at, run.offset, next, layout.gaps[i], false);
        if (layout.gaps[i] == kUnknownEntries)
            next = known ? span.right_entry - run.count : 0;
        else
            next += known ? layout.gaps[i] : 0;
        push_records(plan, run, RecordOrigin::scan, known ? next : 0);
        next += run.count;
        at = run.end;
    }
    if (!layout.right)
        push_gap(plan, at, span.to, next, layout.gaps.back(), span.to_end);
}

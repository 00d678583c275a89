#include "kwil/recovery.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <new>
#include <numeric>
#include <tuple>
#include <utility>

#include "kwil/container_format.h"
#include "kwil/record_pipeline.h"
#include "kwil/record_scan.h"
#include "kwil/recovery_spans.h"
#include "kwil/table_coherence.h"
#include "platform/files.h"

namespace {

// What a pass over table entries finds: the anchors, runs of entries in a
// row whose intact records follow one another, and the counts.
struct EntryPass {
    TableCoherence* coherence;  // judged as the entries go by; null: not judged
    std::vector<PlanPiece> anchors;
    SizeAgreement sizes;
    std::uint64_t container_size;
    std::uint64_t entries;  // read
    std::uint64_t records;  // of those, pointing at a record
    std::uint64_t not_ok;   // not pointing at an intact record
    std::uint64_t output_bytes;
    bool cut;               // more anchors than are kept
    std::uint64_t first_offset;  // where entry 1 points, when read
};

void add_anchor(EntryPass& pass, std::size_t index, std::uint32_t offset,
                const ProbedRecord& probed)
{
    std::uint64_t end = std::uint64_t{offset} + probed.bytes;
    if (end != pass.container_size)
        agree(pass.sizes, probed.inflated);
    if (!pass.anchors.empty()) {
        PlanPiece& last = pass.anchors.back();
        if (last.first_entry + last.count == index && last.end == offset) {
            ++last.count;
            last.end = end;
            last.output_bytes += probed.inflated;
            return;
        }
    }
    if (pass.anchors.size() == kMostPieces) {
        pass.cut = true;
        return;
    }
    pass.anchors.push_back({false, RecordOrigin::table, offset, end, index, 1, probed.inflated,
                            false, false, true});
}

bool take_entry(void* context, std::size_t index, std::uint32_t offset,
                const ProbedRecord& probed)
{
    auto* pass = static_cast<EntryPass*>(context);
    if (pass->coherence != nullptr)
        coherence_add(*pass->coherence, offset, probed);
    ++pass->entries;
    if (index == 1)
        pass->first_offset = offset;
    pass->records += probed.found != Found::none;
    pass->not_ok += probed.found != Found::intact;
    pass->output_bytes += probed.inflated;
    if (probed.found == Found::intact)
        add_anchor(*pass, index, offset, probed);
    return true;
}

// Reads the entries from first on of a table of entries entries (entry 0
// among them) into pass. False when a read fails (work.error says why).
bool read_entries(RecoveryWork& work, std::uint64_t entries, std::uint64_t first,
                  EntryPass& pass)
{
    auto piece = std::make_unique<std::array<std::uint8_t, kTablePieceEntries * kEntrySize>>();
    TableCursor cursor = table_start(work.container, static_cast<std::uint32_t>(entries));
    if (first >= cursor.entries)
        return true;
    table_rewind(cursor, first);
    TableFeed table{&cursor, *piece};
    int error = 0;
    if (!probe_fed(work.container, table_feed(table), work.threads, {take_entry, &pass},
                   work.own, &error))
        work.error = error;
    return work.error == 0;
}

EntryPass fresh_pass(std::uint64_t container_size, TableCoherence* coherence)
{
    return {coherence, {}, {0, false, false}, container_size, 0, 0, 0, 0, false, 0};
}

// Where the records begin, and so how many entries the table has.
struct TableExtent {
    bool found;            // a record was found at all
    bool known;            // the table's end is known, and with it its entries
    std::uint64_t end;
    bool count_taken;      // as record_count has it
};

std::uint64_t entries_before(std::uint64_t table_end)
{
    return (table_end - kTableOffset) / kEntrySize;
}

} // namespace

namespace {

// Whether the entries of [from, to), between record_count's table and the
// first record found after it, are entries too: most of them point at
// records, as where record_count was made smaller.
bool entries_extend(RecoveryWork& work, std::uint64_t from, std::uint64_t to)
{
    EntryPass extra = fresh_pass(work.container.size, nullptr);
    if (!read_entries(work, entries_before(to), entries_before(from), extra))
        return false;
    return extra.records * 2 > extra.entries;
}

// Where the records begin. record_count's table is taken when it is
// plausible, the file holding it and most of its entries pointing at
// records, unless the first record found a whole number of entries after
// the header says otherwise: one within it (the count grew), or one after
// it with entries before it that point at records (the count shrank).
TableExtent plausible_extent(RecoveryWork& work, const TableCoherence& claimed,
                             const FoundRecord* aligned)
{
    if (aligned == nullptr || aligned->offset == claimed.table_end ||
        (aligned->offset > claimed.table_end &&
         !entries_extend(work, claimed.table_end, aligned->offset)))
        return {true, true, claimed.table_end, true};
    return {true, true, aligned->offset, false};
}

// Whether more records follow one another from offset on, as their
// prefixes lay them out, than a table that ends at table_end has entries
// for: then its record_count cannot be the container's.
bool more_than_entries(RecoveryWork& work, std::uint64_t offset, std::uint64_t table_end)
{
    std::uint64_t entries = entries_before(table_end) - 1;
    return walk_chain(work, offset, work.container.size, entries + 1).count > entries;
}

// Where the records begin when record_count is not plausible: the first
// record found. Where it lies after record_count's table, which the file
// holds, the count stands, as where the first records are lost, unless the
// entries before the record point at records or more records follow it
// than the table has entries; where it lies a whole number
// of entries after the header, it ends the table; else the table's end,
// and its entries, are not known.
TableExtent choose_extent(RecoveryWork& work, const TableCoherence& claimed,
                          const EntryPass& pass)
{
    std::uint64_t size = work.container.size;
    FoundRecord aligned{}, first{};
    bool has_aligned = find_record(work, kTableOffset + kEntrySize, size, kEntrySize, 0, &aligned);
    if (claimed.fits && pass.records * 2 > pass.entries && work.error == 0)
        return plausible_extent(work, claimed, has_aligned ? &aligned : nullptr);
    bool has_first = find_record(work, kTableOffset + kEntrySize,
                                 has_aligned ? aligned.offset : size, 1, 0, &first);
    if (!has_first && has_aligned)
        first = aligned;
    if (work.error != 0 || (!has_first && !has_aligned))
        return {false, false, size, false};
    bool first_aligned = has_aligned && aligned.offset == first.offset;
    if (claimed.fits && first.offset >= claimed.table_end &&
        !more_than_entries(work, first.offset, claimed.table_end))
        return plausible_extent(work, claimed, first_aligned ? &aligned : nullptr);
    return {true, first_aligned, first.offset, false};
}

// Where the table, its end taken from the first record found at end, ends
// sooner: where entry 1 points, a whole number of entries after the header,
// so long as an entry of that shorter table points at an intact record
// after it. pack puts entry 1's record right after the table: where that
// one is damaged the next is found first, and the entries up to it are
// that record's bytes, not entries. end where entry 1 does not tell.
std::uint64_t end_by_entry_1(const EntryPass& pass, std::uint64_t end)
{
    std::uint64_t at = pass.first_offset;
    if (at < kTableOffset + 2 * kEntrySize || at >= end || (at - kTableOffset) % kEntrySize != 0)
        return end;
    for (const PlanPiece& anchor : pass.anchors)
        if (anchor.first_entry < entries_before(at) && anchor.offset >= at)
            return at;
    return end;
}

// The anchors that are records: none within the table.
std::vector<PlanPiece> anchors_after(std::vector<PlanPiece> anchors, std::uint64_t table_end)
{
    std::erase_if(anchors, [&](const PlanPiece& anchor) { return anchor.offset < table_end; });
    return anchors;
}

// Where the anchors' records lie: each run's offset, to its index among
// the anchors.
using Taken = std::map<std::uint64_t, std::size_t>;

// The anchor of taken whose records hold bytes of [offset, end); null for
// none.
const PlanPiece* taken_within(const Taken& taken, const std::vector<PlanPiece>& anchors,
                              std::uint64_t offset, std::uint64_t end)
{
    auto next = taken.lower_bound(offset);
    if (next != taken.begin() && anchors[std::prev(next)->second].end > offset)
        return &anchors[std::prev(next)->second];
    return next != taken.end() && next->first < end ? &anchors[next->second] : nullptr;
}

// The anchors whose records overlap those of a run that more entries in a
// row agree with: two runs cannot both be where their entries' records
// are, as where an entry was made to point at another's record. Where as
// many agree, as where a table repeats an entry, the table's order stands.
// The records of the runs that overlap none in *taken.
std::vector<bool> overlapped(const std::vector<PlanPiece>& anchors, Taken* taken)
{
    std::vector<std::size_t> order(anchors.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return anchors[a].count > anchors[b].count;
    });
    std::vector<bool> dropped(anchors.size(), false);
    for (std::size_t i : order) {
        const PlanPiece& anchor = anchors[i];
        const PlanPiece* other = taken_within(*taken, anchors, anchor.offset, anchor.end);
        dropped[i] = other != nullptr && other->count > anchor.count;
        if (other == nullptr)
            taken->emplace(anchor.offset, i);
    }
    return dropped;
}

// Whether anchor lies too close after the neighbour of entry left_entry
// whose records end at from for the records of the entries between them.
bool too_close(const PlanPiece& anchor, std::uint64_t from, std::uint64_t left_entry)
{
    return anchor.offset >= from && anchor.first_entry > left_entry &&
           (anchor.offset - from) / kSmallestRecord < anchor.first_entry - left_entry - 1;
}

// Whether anchor, after the neighbour of entry left_entry whose records
// end at from, is not where its entry's record is: too close to it for the
// records of the entries between them; or, the entry right after it, an
// intact record begins at from, as pack put the entry's own, and no
// anchor's records hold it. As where the entry was made to point at
// another's record, or within its own stored at level 0, at a stream it
// holds.
bool anchor_misplaced(RecoveryWork& work, const PlanPiece& anchor, std::uint64_t from,
                      std::uint64_t left_entry, const Taken& taken,
                      const std::vector<PlanPiece>& anchors)
{
    if (too_close(anchor, from, left_entry))
        return true;
    if (anchor.offset == from || anchor.first_entry != left_entry + 1 ||
        taken_within(taken, anchors, from, from + 1) != nullptr)
        return false;
    return follow_chain(work, from, work.container.size, 1, 0).count == 1;
}

// Where the records of the last of kept end, and its last entry: the
// table's end and 0 for none.
std::pair<std::uint64_t, std::uint64_t> left_of(const std::vector<PlanPiece>& kept,
                                                std::uint64_t table_end)
{
    if (kept.empty())
        return {table_end, 0};
    return {kept.back().end, kept.back().first_entry + kept.back().count - 1};
}

// The anchors that are trusted, in table order: none overlapped, none
// misplaced (anchor_misplaced); of two too close for the entries between
// them, the one fewer entries agree with is dropped. Counts the entries of
// the others in *dropped.
std::vector<PlanPiece> trusted_anchors(RecoveryWork& work, const std::vector<PlanPiece>& anchors,
                                       std::uint64_t table_end, std::uint64_t* dropped)
{
    Taken taken;
    std::vector<bool> overlaps = overlapped(anchors, &taken);
    std::vector<PlanPiece> kept;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const PlanPiece& anchor = anchors[i];
        if (overlaps[i]) {
            *dropped += anchor.count;
            continue;
        }
        auto [from, left] = left_of(kept, table_end);
        while (!kept.empty() && kept.back().count < anchor.count &&
               too_close(anchor, from, left)) {
            *dropped += kept.back().count;
            kept.pop_back();
            std::tie(from, left) = left_of(kept, table_end);
        }
        if (anchor_misplaced(work, anchor, from, left, taken, anchors)) {
            *dropped += anchor.count;
            continue;
        }
        kept.push_back(anchor);
    }
    return kept;
}

// The span between two neighbours: from the end of the left one to the
// start of the right one. No record is placed within an anchor's bytes:
// where another anchor lies between them, as where the table runs
// backwards, nothing is placed between them.
Span span_between(std::uint64_t from, std::uint64_t to, std::uint64_t left_entry,
                  std::uint64_t right_entry, bool to_end, const std::vector<std::uint64_t>& begins)
{
    Span span{from, to, left_entry, right_entry, to_end, to >= from, {}, {}, {}, false};
    auto next = std::lower_bound(begins.begin(), begins.end(), from);
    if (next != begins.end() && *next < to)
        span.ascending = false;
    return span;
}

// The spans around the anchors, in order: before the first, between each
// two, after the last, to the container's end.
std::vector<Span> spans_around(const std::vector<PlanPiece>& anchors, const TableExtent& extent,
                               std::uint64_t size)
{
    std::vector<std::uint64_t> begins;
    for (const PlanPiece& anchor : anchors)
        begins.push_back(anchor.offset);
    std::sort(begins.begin(), begins.end());
    std::vector<Span> spans;
    std::uint64_t from = extent.end, left = 0;
    for (const PlanPiece& anchor : anchors) {
        spans.push_back(span_between(from, anchor.offset, left, anchor.first_entry, false, begins));
        from = anchor.end;
        left = anchor.first_entry + anchor.count - 1;
    }
    std::uint64_t right = extent.known ? entries_before(extent.end) : 0;
    spans.push_back(span_between(from, size, left, right, true, begins));
    return spans;
}

} // namespace

namespace {

// Chains each span from its left neighbour, then scans what the chains
// left for records of the size the records placed so far agree on (or,
// where none agree, any), and settles the size the gaps are given.
void fill_spans(RecoveryWork& work, std::vector<Span>& spans, SizeAgreement sizes,
                RecoveryPlan& plan)
{
    for (Span& span : spans) {
        chain_span(work, span);
        agree_run(sizes, span.left, work.container.size);
    }
    std::uint32_t record_size = agreed_size(sizes);
    for (Span& span : spans) {
        scan_span(work, span, record_size);
        for (const ChainRun& run : span.floats)
            agree_run(sizes, run, work.container.size);
        agree_run(sizes, span.right, work.container.size);
    }
    plan.record_size = record_size != 0 ? record_size : agreed_size(sizes);
}

// Lays every span out by its records' prefixes alone (walk_chain), where
// that leaves no gap: each walk holds exactly the entries between its
// neighbours and ends where the right one begins (the container's end for
// the last). False, the spans as they were, where any does not.
bool walk_spans(RecoveryWork& work, std::vector<Span>& spans)
{
    for (Span& span : spans) {
        std::uint64_t between = entries_between(span);
        span.left = ChainRun{span.from, span.from, 0, 0, 0, 0, 0};
        span.right = span.left;
        if (between == 0)
            continue;
        if (between == kUnknownEntries || !span.ascending)
            return false;
        span.left = walk_chain(work, span.from, span.to, between);
        if (span.left.count != between || span.left.end != span.to)
            return false;
    }
    return true;
}

// The plan's pieces in the order written: each span, then the anchor after
// it; a gap of what is not known after the last piece kept.
void place_pieces(const std::vector<Span>& spans, const std::vector<PlanPiece>& anchors,
                  RecoveryPlan& plan)
{
    for (std::size_t i = 0; i < spans.size(); ++i) {
        place_span(spans[i], plan);
        if (i < anchors.size() && plan.pieces.size() < kMostPieces)
            plan.pieces.push_back(anchors[i]);
        else if (i < anchors.size())
            plan.cut = true;
    }
    if (plan.cut) {
        std::uint64_t at = plan.pieces.empty() ? kTableOffset : plan.pieces.back().end;
        plan.pieces.push_back({true, RecordOrigin::scan, at, at, 0, 0, 0, false, true, true});
    }
}

// Where the table's end is where the scan found the first record (not
// record_count's, not entry 1's), the run of records the chain follows
// from there began with the scan: a run of the scan, as those of
// scan_span.
void found_by_scan(RecoveryPlan& plan, std::uint64_t table_end)
{
    for (PlanPiece& piece : plan.pieces) {
        if (piece.gap)
            continue;
        if (piece.offset == table_end && piece.origin == RecordOrigin::chain)
            piece.origin = RecordOrigin::scan;
        return;
    }
}

// The plan's totals, and whether it writes the whole source.
void count_pieces(RecoveryPlan& plan, std::uint64_t container_size)
{
    bool gaps = false;
    std::uint64_t placed = 0;
    for (const PlanPiece& piece : plan.pieces) {
        plan.output_bytes += piece.output_bytes;
        if (piece.gap) {
            gaps = true;
            plan.zero_bytes += piece.output_bytes;
            continue;
        }
        placed += piece.count;
        std::uint64_t& first = piece.origin == RecordOrigin::table   ? plan.from_table
                               : piece.origin == RecordOrigin::chain ? plan.from_chain
                                                                     : plan.from_scan;
        first += piece.origin == RecordOrigin::scan ? 1 : piece.count;
        if (piece.origin == RecordOrigin::scan)
            plan.from_chain += piece.count - 1;
    }
    plan.whole = !gaps && plan.entries != 0 && placed == plan.entries &&
                 records_agree_in_size(plan) &&
                 !plan.pieces.empty() && plan.pieces.back().end == container_size;
}

// A plan of the converter's reading, the table holding together.
void plan_as_converted(const EntryPass& pass, const TableCoherence& coherence,
                       RecoveryPlan& plan)
{
    plan.holds = true;
    plan.entries = pass.entries;
    plan.table_end = coherence.table_end;
    plan.count_taken = true;
    plan.record_size = agreed_size(pass.sizes);
    plan.not_ok = pass.not_ok;
    plan.unreached = coherence.unreached;
    plan.output_bytes = pass.output_bytes;
    plan.whole = pass.not_ok == 0 && coherence.unreached == 0;
}

// The header's record_count, 0 where the file does not hold it.
std::uint32_t header_count(RecoveryWork& work)
{
    std::array<std::uint8_t, kHeaderSize> header{};
    std::size_t got = 0;
    errno = 0;
    if (!read_container_at(work.container, 0, header.data(), header.size(), &got))
        work.error = failed_errno();
    return parse_header(std::span(header.data(), got)).record_count;
}

// The table's extent (choose_extent, then end_by_entry_1 where record_count
// is not taken), pass then holding its entries where the extent is known
// and not record_count's.
TableExtent table_extent(RecoveryWork& work, const TableCoherence& claimed, EntryPass& pass,
                         RecoveryPlan& plan)
{
    std::uint64_t size = work.container.size;
    TableExtent extent = choose_extent(work, claimed, pass);
    if (!extent.found || extent.count_taken)
        return extent;
    EntryPass reread = fresh_pass(size, nullptr);
    read_entries(work, entries_before(extent.end), 1, reread);
    std::uint64_t end = end_by_entry_1(reread, extent.end);
    if (work.error == 0 && end != extent.end) {
        extent = {true, true, end, false};
        plan.end_from_entry = true;
        reread = fresh_pass(size, nullptr);
        read_entries(work, entries_before(extent.end), 1, reread);
    }
    if (extent.known)
        pass = std::move(reread);
    return extent;
}

// The reconstruction, once the table does not hold together: the extent,
// the anchors, the spans around them filled (or, with walk, walked) and
// placed.
void reconstruct(RecoveryWork& work, const TableCoherence& claimed, EntryPass& pass,
                 bool walk, RecoveryPlan& plan)
{
    std::uint64_t size = work.container.size;
    TableExtent extent = table_extent(work, claimed, pass, plan);
    if (work.error != 0)
        return;
    plan.table_end = extent.end;
    plan.count_taken = extent.count_taken;
    plan.entries = extent.known ? entries_before(extent.end) - 1 : 0;
    plan.cut = pass.cut;
    std::vector<PlanPiece> anchors =
        extent.known ? trusted_anchors(work, anchors_after(std::move(pass.anchors), extent.end),
                                       extent.end, &plan.anchors_dropped)
                     : std::vector<PlanPiece>{};
    // Nothing found is the container's end only where the scan looked at
    // every offset.
    if (!extent.known)
        plan.pieces.push_back({true, RecordOrigin::scan, std::min(kTableOffset, size),
                               extent.end, 0, 0, 0, false,
                               !extent.found && !work.scan_stopped, true});
    if (!extent.found)
        return;
    std::vector<Span> spans = spans_around(anchors, extent, size);
    plan.walked = walk && walk_spans(work, spans);
    if (plan.walked)
        plan.record_size = agreed_size(pass.sizes);
    else
        fill_spans(work, spans, pass.sizes, plan);
    plan.scan_stopped = work.scan_stopped;
    place_pieces(spans, anchors, plan);
    for (PlanPiece& piece : plan.pieces)
        piece.verified = !(plan.walked && piece.origin == RecordOrigin::chain);
    if (!extent.count_taken && !plan.end_from_entry)
        found_by_scan(plan, extent.end);
}

} // namespace

bool records_agree_in_size(const RecoveryPlan& plan)
{
    const PlanPiece* last = nullptr;
    for (const PlanPiece& piece : plan.pieces)
        last = piece.gap ? last : &piece;
    std::uint64_t size = plan.record_size;
    for (const PlanPiece& piece : plan.pieces) {
        if (piece.gap || !piece.verified)
            continue;
        bool fits = &piece == last ? piece.output_bytes + size > piece.count * size &&
                                         piece.output_bytes <= piece.count * size
                                   : piece.output_bytes == piece.count * size;
        if (size == 0 ? piece.count > 1 || &piece != last : !fits)
            return false;
    }
    return true;
}

RecoveryPlan plan_recovery(const ContainerSource& container, unsigned threads, bool walk)
{
    RecoveryPlan plan{};
    std::unique_ptr<RecoveryWork> work(new (std::nothrow) RecoveryWork);
    if (work == nullptr) {
        plan.error = ENOMEM;
        return plan;
    }
    recovery_work_start(*work, container, threads);
    TableCoherence coherence{};
    std::uint32_t record_count = header_count(*work);
    coherence_start(coherence, record_count, container.size);
    EntryPass pass = fresh_pass(container.size, &coherence);
    if (work->error == 0 && coherence.fits)
        read_entries(*work, record_count, 1, pass);
    if (work->error == 0 && coherence_holds(coherence, *work))
        plan_as_converted(pass, coherence, plan);
    else if (work->error == 0)
        reconstruct(*work, coherence, pass, walk, plan);
    if (!plan.holds)
        count_pieces(plan, container.size);
    plan.scan_stopped = work->scan_stopped;
    plan.error = work->error;
    recovery_work_end(*work);
    return plan;
}

#include "kwiltool/recover_report.h"

#include <string>

#include "kwiltool/diagnostics.h"
#include "kwiltool/escaped_text.h"

namespace {

std::string number(std::uint64_t value)
{
    return std::to_string(value);
}

std::string plural(std::uint64_t count, const char* one, const char* many)
{
    return number(count) + " " + (count == 1 ? one : many);
}

// "entry 5", "entries 5-9", "entries not known".
std::string entries_words(std::uint64_t first, std::uint64_t count)
{
    if (first == 0 || count == 0)
        return "entries not known";
    if (count == 1)
        return "entry " + number(first);
    return "entries " + number(first) + "-" + number(first + count - 1);
}

// "records found from 16108, 1000 entries as record_count has them": where
// the records were found to begin, and how many entries the table was
// taken to have, and why.
std::string extent_words(const RecoveryPlan& plan)
{
    std::string words = "records found from " + number(plan.table_end) + ", ";
    if (plan.entries == 0)
        return words + "entries not known";
    const char* why = plan.count_taken      ? " as record_count has them"
                      : plan.end_from_entry ? " as entry 1, pointing there, tells"
                                            : " as the first record found tells";
    return words + plural(plan.entries, "entry", "entries") + why;
}

// A run of records placed one after another, in the container and in the
// output: where, and how many were found how.
struct RunTally {
    std::uint64_t offset, end, first_entry, count;
    std::uint64_t table, chain, scan;
    std::uint64_t output_at, bytes;
};

void add_to_run(RunTally& run, const PlanPiece& piece)
{
    run.end = piece.end;
    run.count += piece.count;
    run.bytes += piece.output_bytes;
    if (piece.first_entry == 0)
        run.first_entry = 0;
    if (piece.origin == RecordOrigin::table)
        run.table += piece.count;
    else if (piece.origin == RecordOrigin::chain)
        run.chain += piece.count;
    else {
        run.scan += 1;
        run.chain += piece.count - 1;
    }
}

void tell_run(const char* what, const RunTally& run)
{
    tell("%s: records %s-%s: %s, %s: %s from the table, %s from the chain, %s from the scan; "
         "output %s-%s",
         escape_path(what).c_str(), number(run.offset).c_str(), number(run.end).c_str(),
         entries_words(run.first_entry, run.count).c_str(),
         plural(run.count, "record", "records").c_str(), number(run.table).c_str(),
         number(run.chain).c_str(), number(run.scan).c_str(), number(run.output_at).c_str(),
         number(run.output_at + run.bytes).c_str());
}

void tell_gap(const char* what, const PlanPiece& gap, std::uint64_t output_at)
{
    // A gap of no bytes: at the end, its records would lie after the
    // container's last byte; else they are not between its neighbours (the
    // table's order runs backwards there, or the records begin right after
    // the table).
    std::string where = gap.end > gap.offset ? "gap " + number(gap.offset) + "-" + number(gap.end)
                        : gap.at_end         ? "gap after " + number(gap.offset)
                                             : "gap at " + number(gap.offset) + " (no bytes)";
    if (gap.sized && gap.count == 0) {
        tell("%s: %s: no entry missing, bytes that hold no record; nothing written at output %s",
             escape_path(what).c_str(), where.c_str(), number(output_at).c_str());
        return;
    }
    std::string size = gap.sized    ? number(gap.output_bytes) + " zero bytes"
                       : gap.at_end ? "at the end: nothing written"
                                    : "size not known: nothing written";
    std::string missing = gap.first_entry == 0 || gap.count == 0
                              ? "the entries missing not known"
                              : entries_words(gap.first_entry, gap.count) + " missing";
    tell("%s: %s: %s; %s at output %s", escape_path(what).c_str(), where.c_str(),
         missing.c_str(), size.c_str(), number(output_at).c_str());
}

} // namespace

namespace {

// A line for each run of records and each gap, in the order written; not
// for the gap that ends a plan cut short (report_plan says where).
void report_pieces(const char* what, const RecoveryPlan& plan)
{
    std::uint64_t output_at = 0;
    RunTally run{};
    bool open = false;
    std::size_t told = plan.pieces.size() - (plan.cut ? 1 : 0);
    for (std::size_t i = 0; i < told; ++i) {
        const PlanPiece& piece = plan.pieces[i];
        // A run goes on where the piece follows it in the container too.
        if (open && (piece.gap || piece.offset != run.end)) {
            tell_run(what, run);
            open = false;
        }
        if (piece.gap) {
            tell_gap(what, piece, output_at);
        } else {
            if (!open)
                run = {piece.offset, piece.end, piece.first_entry, 0, 0, 0, 0, output_at, 0};
            add_to_run(run, piece);
            open = true;
        }
        output_at += piece.output_bytes;
    }
    if (open)
        tell_run(what, run);
}

} // namespace

namespace {

// The container's bytes after the last record placed, where no entry is
// left for them (the last entry's record does not end the file): they are
// not recovered, and no gap says so.
void report_tail(const char* what, const RecoveryPlan& plan, std::uint64_t container_size)
{
    if (plan.pieces.empty() || plan.pieces.back().gap)
        return;
    const PlanPiece& last = plan.pieces.back();
    if (last.end >= container_size)
        return;
    std::string after = last.first_entry != 0 && plan.entries != 0
                            ? "after the record of entry " +
                                  number(last.first_entry + last.count - 1) + " of " +
                                  number(plan.entries)
                            : "after the last record placed";
    tell("%s: bytes %s-%s %s, no entry left for them: not recovered", escape_path(what).c_str(),
         number(last.end).c_str(), number(container_size).c_str(), after.c_str());
}

} // namespace

void report_plan(const char* what, const RecoveryPlan& plan, std::uint64_t container_size)
{
    std::string shown = escape_path(what);
    // Bytes no entry reaches may have held records the table lost.
    if (plan.holds && plan.unreached == UINT64_MAX)
        tell("%s: the records the entries reach lie in more pieces than are kept: what lies "
             "between them is not looked at, nor said to be none",
             shown.c_str());
    else if (plan.holds && plan.unreached != 0)
        tell("%s: %s after the table that no entry's record reaches: not converted",
             shown.c_str(), plural(plan.unreached, "byte", "bytes").c_str());
    if (plan.holds)
        return;
    tell("%s: the table does not hold together: %s", shown.c_str(), extent_words(plan).c_str());
    if (plan.anchors_dropped != 0)
        tell("%s: %s at another entry's record or past its own: not trusted", shown.c_str(),
             plural(plan.anchors_dropped, "entry points", "entries point").c_str());
    report_pieces(what, plan);
    report_tail(what, plan, container_size);
    if (plan.scan_stopped)
        tell("%s: the scan stopped, its work bounded by the container's size, before it looked "
             "at every offset: what it did not look at is lost",
             shown.c_str());
    if (plan.cut)
        tell("%s: more pieces than a plan keeps: nothing from %s on is recovered", shown.c_str(),
             number(plan.pieces.back().offset).c_str());
}

void report_name(const char* what, const char* name, const char* why)
{
    // The name of the file written, shown as the path it is written to is.
    tell("%s: name: %s, %s", escape_path(what).c_str(), escape_path(name).c_str(), why);
}

void report_recovered(const char* what, const RecoveryPlan& plan, const char* written,
                      bool name_guessed)
{
    std::uint64_t placed = plan.from_table + plan.from_chain + plan.from_scan;
    if (plan.holds) {
        std::string state = plan.not_ok == 0 ? "all intact"
                                             : number(plan.not_ok) +
                                                   " not intact (kwiltool check names them)";
        tell("%s: the table holds together: %s, %s: written to %s as kwil2file writes them",
             escape_path(what).c_str(), plural(plan.entries, "record", "records").c_str(),
             state.c_str(), escape_path(written).c_str());
        return;
    }
    std::string records = plan.entries != 0 ? number(placed) + " of " +
                                                  plural(plan.entries, "record", "records")
                                            : plural(placed, "record", "records");
    tell("%s: recovered %s, %s zero-filled: %s written to %s; %s", escape_path(what).c_str(),
         records.c_str(), plural(plan.zero_bytes, "byte", "bytes").c_str(),
         plural(plan.output_bytes, "byte", "bytes").c_str(), escape_path(written).c_str(),
         !plan.whole    ? "not the whole source"
         : name_guessed ? "the whole source, under a guessed name"
                        : "the whole source");
}

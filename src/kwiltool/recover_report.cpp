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
// taken to have.
std::string extent_words(const RecoveryPlan& plan)
{
    std::string words = "records found from " + number(plan.table_end) + ", ";
    if (plan.entries == 0)
        return words + "entries not known";
    return words + plural(plan.entries, "entry", "entries") +
           (plan.count_taken ? " as record_count has them" : " as the first record found tells");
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
    std::string where = gap.end > gap.offset
                            ? "gap " + number(gap.offset) + "-" + number(gap.end)
                            : "gap after " + number(gap.offset);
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

// A line for each run of records and each gap, in the order written.
void report_pieces(const char* what, const RecoveryPlan& plan)
{
    std::uint64_t output_at = 0;
    RunTally run{};
    bool open = false;
    for (const PlanPiece& piece : plan.pieces) {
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

void report_plan(const char* what, const RecoveryPlan& plan)
{
    std::string shown = escape_path(what);
    if (plan.holds)
        return;
    tell("%s: the table does not hold together: %s", shown.c_str(), extent_words(plan).c_str());
    report_pieces(what, plan);
    if (plan.scan_stopped)
        tell("%s: the scan stopped once its work in vain reached the container's size: "
             "what it did not look at is lost",
             shown.c_str());
    if (plan.cut)
        tell("%s: more pieces than a plan keeps: the rest is lost", shown.c_str());
}

void report_name(const char* what, const char* name, const char* why)
{
    tell("%s: name: %s, %s", escape_path(what).c_str(), escape_text(name).text.c_str(), why);
}

void report_recovered(const char* what, const RecoveryPlan& plan, const char* written,
                      bool whole)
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
         whole ? "the whole source" : "not the whole source");
}

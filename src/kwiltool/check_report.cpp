/*
 * Turns what check found of a container into counts, a pass or fail, list's figures and the
 * printed report. count_verdict tallies the records one at a time into RecordCounts; the judging
 * and summing functions then read those counts, with the container's facts and the foreseen
 * output, from a filled CheckFindings. Whether the stored name would be refused here is decided by
 * refusal_words alone: null from it means the file would be written, and the pass, the listing,
 * the header and the summary test for that null.
 */
#include "kwiltool/check_report.h"

#include "kwil/record_probe.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/escaped_text.h"

namespace {

// Why kwil2file here would refuse the stored name, by verdict; the others
// are the container itself, as kwil2file judges its output.
struct RefusalWords {
    OutputVerdict verdict;
    const char* words;
};

// not_writable has no row because its words depend on whether the file exists. A refusing verdict
// with neither a row nor a test of its own is worded as the container itself, so a new
// OutputVerdict that refuses needs a row.
constexpr RefusalWords kRefusals[] = {
    {OutputVerdict::no_directory, "below a missing directory or a link"},
    {OutputVerdict::name_not_taken, "a name the file system there does not take"},
    {OutputVerdict::link, "a link"},
    {OutputVerdict::not_regular, "not a regular file"},
};

} // namespace

void count_verdict(RecordCounts& counts, const Judgement& judgement)
{
    // There is no default: outside_limits leaves by break to the increment below, and so would a
    // value that has no case. Only the verdict counts change here; output_size is left alone.
    switch (judgement.verdict) {
    case Verdict::ok: ++counts.ok; return;
    case Verdict::overlong: ++counts.overlong; return;
    case Verdict::damaged: ++counts.damaged; return;
    case Verdict::outside_limits: break;
    }
    ++counts.outside_limits;
}

const char* refusal_words(const ForeseenOutput& here)
{
    // Allowed verdicts must leave first, since whatever matches nothing further down is taken for
    // the container itself.
    if (output_allowed(here.verdict))
        return nullptr;
    if (here.verdict == OutputVerdict::not_writable)
        return here.exists ? "a file that may not be written"
                           : "in a directory that may not be written";
    for (const RefusalWords& refusal : kRefusals)
        if (refusal.verdict == here.verdict)
            return refusal.words;
    return "the container itself";
}

bool check_passed(const CheckFindings& findings)
{
    // A container without records passes this part with 0 == 0, and then stands or falls by its
    // header, table and name.
    return findings.counts.ok == records_held(findings.container) &&
           header_and_table_whole(findings.container) && !findings.name_refused &&
           refusal_words(findings.here) == nullptr;
}

ContainerListing listing_of(const CheckFindings& findings)
{
    ContainerListing listing{};
    std::size_t records = records_held(findings.container);
    listing.container_bytes = findings.container.size;
    listing.records = records;
    // Both figures are unsigned, so this needs counts of a container read whole, where ok is at
    // most records: 9 entries read make 8 records, and 6 of them ok leave 2.
    listing.not_ok = records - findings.counts.ok;
    listing.output_bytes = findings.counts.output_size;
    const char* here = refusal_words(findings.here);
    listing.writes_file = !findings.name_refused && here == nullptr;
    // The refusal everywhere and the refusal here are tested apart, so a name may add both
    // problems; a cut-short header or table comes last.
    if (findings.name_refused)
        listing.problems.emplace_back("refused by kwil2file");
    if (here != nullptr)
        listing.problems.push_back(std::string("refused here: ") + here);
    if (!header_and_table_whole(findings.container))
        listing.problems.emplace_back(cut_short_words(findings.container));
    return listing;
}

std::string listed_ratio(const ContainerListing& listing, std::uint64_t container_bytes)
{
    // The container's size is the argument, not listing.container_bytes; only the output's size is
    // taken from the listing.
    return listing.writes_file ? saved_share(container_bytes, listing.output_bytes) : "-";
}

void print_check_header(const char* path, const CheckFindings& findings, std::FILE* out)
{
    const ContainerFacts& facts = findings.container;
    EscapedText name = escape_text(facts.header.file_name);
    emit(out, "container:     %s (%llu %s)\n", escape_path(path).c_str(),
         static_cast<unsigned long long>(facts.size), facts.size == 1 ? "byte" : "bytes");
    const char* here = refusal_words(findings.here);
    // Each remark that does not apply is passed as an empty string, here's words included, because
    // a null pointer must not reach %s.
    emit(out, "stored name:   %s%s%s%s%s%s%s\n", name.text.c_str(),
         name.control ? "  (holds control bytes)" : "", name.not_utf8 ? "  (not UTF-8)" : "",
         findings.name_refused ? "  (refused by kwil2file)" : "",
         here != nullptr ? "  (refused here: " : "", here != nullptr ? here : "",
         here != nullptr ? ")" : "");
    emit(out, "note:          %s\n", escape_text(facts.header.note).text.c_str());
    emit(out, "record_count:  %lu\n", static_cast<unsigned long>(facts.header.record_count));
    if (facts.header_short)
        emit(out, "header:        %s\n", header_fault(facts).c_str());
    if (facts.table_short)
        emit(out, "table:         %s\n", table_fault(facts).c_str());
    // Entry 0 is not a record, so a table of one entry gets no heading.
    if (facts.entries_read > 1)
        emit(out, "%8s  %10s  %6s  %13s  %8s  %s\n", "entry", "offset", "prefix",
             "packed_length", "inflated", "verdict");
}

void print_record_line(std::size_t index, std::uint32_t offset, const RecordRead& read,
                       const Judgement& judgement, std::FILE* out)
{
    // Both columns stay "-" when no prefix was read. 24 bytes hold the 20 digits of the largest
    // 64-bit number and the terminator.
    char prefix[24] = "-", packed[24] = "-";
    if (read.prefix.size != 0) {
        std::snprintf(prefix, sizeof prefix, "%zu", read.prefix.size);
        std::snprintf(packed, sizeof packed, "%lu",
                      static_cast<unsigned long>(read.prefix.packed_length));
    }
    emit(out, "%8zu  %10lu  %6s  %13s  %8zu  %s%s\n", index, static_cast<unsigned long>(offset),
         prefix, packed, read.inflated, judgement.words, judgement.detail);
}

void print_check_summary(const CheckFindings& findings, const char* named, std::FILE* out)
{
    const RecordCounts& counts = findings.counts;
    std::size_t records = records_held(findings.container);
    if (named != nullptr)
        emit(out, "%s: ", escape_path(named).c_str());
    // The line is built up by several calls and has no newline yet: exactly one of the three
    // endings about kwil2file supplies it.
    emit(out, "summary: %zu %s: %zu ok, %zu overlong, %zu damaged, %zu outside limits",
         records, records == 1 ? "record" : "records", counts.ok, counts.overlong,
         counts.damaged, counts.outside_limits);
    if (!header_and_table_whole(findings.container))
        emit(out, "; %s", cut_short_words(findings.container));
    // Only where a record could lie after entry 0.
    if (!findings.table_holds &&
        findings.container.size >= kTableOffset + kEntrySize + kSmallestRecord)
        emit(out, "%s", "; the table does not hold together (kwiltool recover may get more back)");
    const char* here = refusal_words(findings.here);
    // The refusal that holds everywhere is tested before the one that holds only here, so a name
    // refused both ways is given the wider reason.
    if (findings.name_refused)
        emit(out, "%s", "; kwil2file writes no file: the stored name is refused\n");
    else if (here != nullptr)
        emit(out, "; kwil2file writes no file here: the stored name is %s\n", here);
    else
        emit(out, "; kwil2file writes %llu %s to %s\n",
             static_cast<unsigned long long>(counts.output_size),
             counts.output_size == 1 ? "byte" : "bytes",
             escape_text(findings.container.header.file_name).text.c_str());
}

#include "kwiltool/check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include <zlib.h>

#include "kwil/container_format.h"
#include "kwil/converter_output.h"
#include "kwil/name_rules.h"
#include "kwil/record_pipeline.h"
#include "kwil/record_reader.h"
#include "kwil/same_file.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/escaped_text.h"
#include "kwiltool/progress.h"
#include "kwiltool/standard_input.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

enum class Verdict { ok, overlong, damaged, outside_limits };

// A record's verdict: its class, for the counts, and its words, printed as
// words then detail.
struct Judgement {
    Verdict verdict;
    const char* words;
    const char* detail;
};

const char* damage_words(const CheckedRecord& checked)
{
    switch (checked.damage) {
    case Damage::empty:
        return "packed_length 0";
    case Damage::cut_short:
        return "stream cut short";
    case Damage::needs_dictionary:
        return "stream needs a preset dictionary";
    case Damage::data_error:
    case Damage::zlib_error:
        return checked.zlib_message;
    case Damage::none:
        break;
    }
    return "";
}

// Turns what reading the record found into words; the reading alone
// decides which. Not for read_error and no_memory, which end the run.
Judgement judge(const CheckedRecord& checked)
{
    switch (checked.read.status) {
    case RecordStatus::complete:
        return {Verdict::ok, "ok", ""};
    case RecordStatus::overlong:
        return {Verdict::overlong, "overlong: only the first 4096 bytes are converted", ""};
    case RecordStatus::damaged:
        return {Verdict::damaged, "damaged: ", damage_words(checked)};
    case RecordStatus::offset_past_limit:
        return {Verdict::outside_limits, "outside limits: offset at 2^31 or above", ""};
    case RecordStatus::offset_past_end:
        return {Verdict::outside_limits,
                "outside limits: offset at or past the end of the file", ""};
    case RecordStatus::prefix_unended:
        return {Verdict::outside_limits,
                "outside limits: length prefix does not end in the file", ""};
    case RecordStatus::prefix_too_long:
        return {Verdict::outside_limits,
                "outside limits: length prefix longer than five bytes", ""};
    case RecordStatus::prefix_past_bit_31:
        return {Verdict::outside_limits, "outside limits: length prefix reaches past bit 31",
                ""};
    case RecordStatus::stream_past_window:
        return {Verdict::outside_limits, "outside limits: stream runs past the read window",
                ""};
    case RecordStatus::stream_past_file:
        return {Verdict::outside_limits,
                "outside limits: stream runs past the end of the file", ""};
    case RecordStatus::read_error:
    case RecordStatus::no_memory:
        break;
    }
    return {Verdict::damaged, "damaged: ", "unreadable"};
}

} // namespace

std::string record_verdict(const CheckedRecord& checked)
{
    Judgement judgement = judge(checked);
    return std::string(judgement.words) + judgement.detail;
}

namespace {

// What the header and the table say, read before the records.
struct HeaderFacts {
    ContainerHeader header;
    std::size_t header_read;
    std::size_t entries_read;  // whole entries the file holds
    bool header_short;
    bool table_short;
    bool name_refused;
    ForeseenOutput here;  // what kwil2file run here would make of the name
};

// Why kwil2file, run in the current directory, would refuse the stored
// name, in the report's words, by verdict; the others are the container
// itself, as kwil2file judges its output.
struct RefusalWords {
    OutputVerdict verdict;
    const char* words;
};

constexpr RefusalWords kRefusals[] = {
    {OutputVerdict::no_directory, "below a missing directory or a link"},
    {OutputVerdict::name_not_taken, "a name the file system there does not take"},
    {OutputVerdict::link, "a link"},
    {OutputVerdict::not_regular, "not a regular file"},
};

// The refusal's words; null when kwil2file would write the file.
const char* refusal_words(const ForeseenOutput& here)
{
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

// How the records fared, by verdict, and what kwil2file would write.
struct RecordCounts {
    std::size_t ok;
    std::size_t overlong;
    std::size_t damaged;
    std::size_t outside_limits;
    std::uint64_t output_size;
};

void print_header(const char* path, std::uint64_t size, const HeaderFacts& facts,
                  std::FILE* out)
{
    EscapedText name = escape_text(facts.header.file_name);
    emit(out, "container:     %s (%llu %s)\n", escape_path(path).c_str(),
                 static_cast<unsigned long long>(size), size == 1 ? "byte" : "bytes");
    const char* here = refusal_words(facts.here);
    emit(out, "stored name:   %s%s%s%s%s%s%s\n", name.text.c_str(),
                 name.control ? "  (holds control bytes)" : "",
                 name.not_utf8 ? "  (not UTF-8)" : "",
                 facts.name_refused ? "  (refused by kwil2file)" : "",
                 here != nullptr ? "  (refused here: " : "", here != nullptr ? here : "",
                 here != nullptr ? ")" : "");
    emit(out, "note:          %s\n", escape_text(facts.header.note).text.c_str());
    emit(out, "record_count:  %lu\n",
                 static_cast<unsigned long>(facts.header.record_count));
    if (facts.header_short)
        emit(out, "header:        outside limits: cut short at %zu of %zu bytes\n",
                     facts.header_read, kHeaderSize);
    if (facts.table_short)
        emit(out, "table:         outside limits: the file holds %zu of %lu entries\n",
                     facts.entries_read, static_cast<unsigned long>(facts.header.record_count));
    if (facts.entries_read > 1)
        emit(out, "%8s  %10s  %6s  %13s  %8s  %s\n", "entry", "offset", "prefix",
                     "packed_length", "inflated", "verdict");
}

// The count that a verdict adds to.
std::size_t& tally(RecordCounts& counts, Verdict verdict)
{
    switch (verdict) {
    case Verdict::ok: return counts.ok;
    case Verdict::overlong: return counts.overlong;
    case Verdict::damaged: return counts.damaged;
    case Verdict::outside_limits: break;
    }
    return counts.outside_limits;
}

void print_record(std::size_t index, std::uint32_t offset, const RecordRead& read,
                  const Judgement& judgement, std::FILE* out)
{
    char prefix[24] = "-", packed[24] = "-";
    if (read.prefix.size != 0) {
        std::snprintf(prefix, sizeof prefix, "%zu", read.prefix.size);
        std::snprintf(packed, sizeof packed, "%lu",
                      static_cast<unsigned long>(read.prefix.packed_length));
    }
    emit(out, "%8zu  %10lu  %6s  %13s  %8zu  %s%s\n", index,
                 static_cast<unsigned long>(offset), prefix, packed, read.inflated,
                 judgement.words, judgement.detail);
}

// What a check of the records shares between the reading and the taking
// of each, and what it found.
struct RecordCheck {
    const ContainerSource* container;
    bool quiet;
    std::FILE* out;
    RecordCounts* counts;
    Progress* progress;
    int read_errno;  // set where a read fails, on the thread that read
};

// Takes one record's reading, in table order: judges and counts it and
// prints its line unless quiet. Returns false, ending the check, when the
// reading failed (read_errno then says why) or out can no longer be
// written (the caller says so).
bool take_checked(RecordCheck& run, std::size_t index, std::uint32_t offset,
                  const CheckedRecord& checked, int error)
{
    const RecordRead& read = checked.read;
    if (read.status == RecordStatus::read_error || read.status == RecordStatus::no_memory) {
        run.read_errno = read.status == RecordStatus::no_memory ? ENOMEM : error;
        return false;
    }
    Judgement judgement = judge(checked);
    ++tally(*run.counts, judgement.verdict);
    run.counts->output_size += read.inflated;
    progress_update(*run.progress, offset);
    if (!run.quiet)
        print_record(index, offset, read, judgement, run.out);
    return run.out == nullptr || !std::ferror(run.out);
}

// A record as check reads it: its entry, what reading it found, and why a
// read failed.
struct CheckJob {
    RecordEntry entry;
    CheckedRecord checked;
    int error;  // errno of a read that failed, taken on the thread that read
};

// Each thread's own areas and inflater, set up on its first record.
struct CheckerArea {
    std::array<std::uint8_t, kWindowSize> window;
    std::array<std::uint8_t, kBlockSize + 1> room;
    RecordInflater inflater;
    bool tried;
    int start_result;
};

// The check's work areas, on the heap: together more than a small stack
// holds. own is the calling thread's, its inflater set up before the check.
struct CheckAreas {
    CheckJob job;
    CheckerArea own;
    std::array<std::uint8_t, kTablePieceEntries * kEntrySize> piece;
};

// Sets up area's inflater on its first use; returns zlib's word on it.
int start_checker(CheckerArea& area)
{
    if (!area.tried) {
        area.tried = true;
        area.start_result = inflater_start(area.inflater);
    }
    return area.start_result;
}

bool do_check(void* context, void* slot, void* thread_area)
{
    auto* run = static_cast<RecordCheck*>(context);
    auto* job = static_cast<CheckJob*>(slot);
    auto* area = static_cast<CheckerArea*>(thread_area);
    if (start_checker(*area) != Z_OK) {
        job->checked = CheckedRecord{};
        job->checked.read.status = RecordStatus::no_memory;
        return false;
    }
    errno = 0;
    job->checked = check_record(*run->container, job->entry.offset, area->window, area->room,
                                area->inflater);
    job->error = failed_errno();
    return job->checked.read.status != RecordStatus::no_memory;
}

bool take_checks(void* context, void* const* slots, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        auto* job = static_cast<CheckJob*>(slots[i]);
        if (!take_checked(*static_cast<RecordCheck*>(context), job->entry.index,
                          job->entry.offset, job->checked, job->error))
            return false;
    }
    return true;
}

void table_unread(void* context)
{
    static_cast<RecordCheck*>(context)->read_errno = failed_errno();
}

void end_checker(void*, void* thread_area)
{
    auto* area = static_cast<CheckerArea*>(thread_area);
    if (area->tried)
        inflater_end(area->inflater);
}

// Reads and judges every entry from 1 on, in table order, counting each
// verdict and printing a line each unless quiet; on every processor when
// there are enough entries for it to pay, with the same lines and counts.
// Returns 0, or the errno value of a read that failed (ENOMEM for zlib's
// state), which ends it; it also ends once out can no longer be written. A
// progress line, where one is shown, names path.
int check_records(const char* path, const ContainerSource& container,
                  std::uint32_t record_count, CheckAreas& areas, bool quiet, std::FILE* out,
                  RecordCounts& counts)
{
    TableCursor cursor = table_start(container, record_count);
    // Record lines scrolling on a terminal show progress themselves.
    Progress progress = progress_start(path, container.size, !quiet && !is_terminal(out));
    RecordCheck run{&container, quiet, out, &counts, &progress, 0};
    RecordSteps steps{&run,        sizeof(CheckJob), sizeof(CheckerArea), do_check,
                      take_checks, table_unread,     end_checker};
    run_record_pipeline(steps, cursor, areas.piece, processor_count(), &areas.job, &areas.own);
    progress_end(progress);
    return run.read_errno;
}

void print_summary(const HeaderFacts& facts, const RecordCounts& counts, std::FILE* out)
{
    std::size_t records = facts.entries_read > 1 ? facts.entries_read - 1 : 0;
    emit(out, "summary: %zu %s: %zu ok, %zu overlong, %zu damaged, %zu outside limits",
                 records, records == 1 ? "record" : "records", counts.ok, counts.overlong,
                 counts.damaged, counts.outside_limits);
    if (facts.header_short)
        emit(out, "%s", "; header cut short");
    if (facts.table_short)
        emit(out, "%s", "; table cut short");
    const char* here = refusal_words(facts.here);
    if (facts.name_refused)
        emit(out, "%s", "; kwil2file writes no file: the stored name is refused\n");
    else if (here != nullptr)
        emit(out, "; kwil2file writes no file here: the stored name is %s\n", here);
    else
        emit(out, "; kwil2file writes %llu %s to %s\n",
                     static_cast<unsigned long long>(counts.output_size),
                     counts.output_size == 1 ? "byte" : "bytes",
                     escape_text(facts.header.file_name).text.c_str());
}

// list's figures of a checked container of size bytes.
void fill_listing(const HeaderFacts& facts, const RecordCounts& counts, std::uint64_t size,
                  ContainerListing& listing)
{
    std::size_t records = facts.entries_read > 1 ? facts.entries_read - 1 : 0;
    listing.container_bytes = size;
    listing.records = records;
    listing.not_ok = records - counts.ok;
    listing.output_bytes = counts.output_size;
    const char* here = refusal_words(facts.here);
    listing.writes_file = !facts.name_refused && here == nullptr;
    std::string problems;
    auto add = [&problems](const std::string& problem) {
        problems += (problems.empty() ? "" : "; ") + problem;
    };
    if (facts.name_refused)
        add("refused by kwil2file");
    if (here != nullptr)
        add(std::string("refused here: ") + here);
    if (facts.header_short)
        add("header cut short");
    if (facts.table_short)
        add("table cut short");
    std::snprintf(listing.problems, sizeof listing.problems, "%s", problems.c_str());
    std::memcpy(listing.stored_name, facts.header.file_name, sizeof listing.stored_name);
    listing.read = true;
}

// check_container's work once the container is open and its first bytes,
// up to a header's worth, are read: the same report, messages and verdict
// for a file and for bytes in memory. The container is named path in the
// report and its messages; for the verdict here it is the open file input
// (for standard input, standard input itself, which is the file it is, if
// it is one; null for bytes in memory, which are no file to be run on).
// With out null it prints nothing but its messages; listing, when not
// null, gets its figures. Closes nothing.
bool check_source(const char* path, std::FILE* input, const ContainerSource& container,
                  std::span<const std::uint8_t> header_bytes, std::FILE* out, bool quiet,
                  ContainerListing* listing = nullptr)
{
    std::uint64_t size = container.size;
    HeaderFacts facts{};
    facts.header_read = header_bytes.size();
    facts.header = parse_header(header_bytes);
    facts.name_refused = stored_name_refused(facts.header.file_name);
    // Judged as kwil2file judges it when run here, nothing created; bytes
    // in memory are no file to be run on.
    facts.here = facts.name_refused || input == nullptr
                     ? ForeseenOutput{OutputVerdict::create, false}
                     : foresee_converter_output(facts.header.file_name, input);
    facts.header_short = facts.header_read < kHeaderSize;
    facts.entries_read = entries_supplied(facts.header.record_count, size);
    facts.table_short = !facts.header_short && facts.entries_read < facts.header.record_count;
    if (out == nullptr)
        quiet = true;
    if (!quiet)
        print_header(path, size, facts, out);

    std::unique_ptr<CheckAreas> areas(new (std::nothrow) CheckAreas);
    if (areas != nullptr)
        areas->own.tried = false;
    int result = areas != nullptr ? start_checker(areas->own) : Z_MEM_ERROR;
    if (result != Z_OK) {
        if (areas != nullptr)
            end_checker(nullptr, &areas->own);
        return report(path, "cannot check: %s", zError(result));
    }
    RecordCounts counts{};
    int read_errno = check_records(path, container, facts.header.record_count, *areas, quiet,
                                   out, counts);
    end_checker(nullptr, &areas->own);
    if (read_errno != 0)
        return report_error(path, "cannot read", read_errno);
    if (out != nullptr)
        print_summary(facts, counts, out);
    std::size_t records = facts.entries_read > 1 ? facts.entries_read - 1 : 0;
    if (listing != nullptr)
        fill_listing(facts, counts, size, *listing);
    return counts.ok == records && !facts.header_short && !facts.table_short &&
           !facts.name_refused && refusal_words(facts.here) == nullptr;
}

// Opens path ("-": a copy of standard input) and checks it, as
// check_container and list_container do.
bool inspect_container(const char* path, std::FILE* out, bool quiet, ContainerListing* listing)
{
    bool from_stdin = std::strcmp(path, "-") == 0;
    const char* file_path = path;
    if (from_stdin)
        path = "standard input";
    std::uint64_t size = 0;
    std::FILE* file = from_stdin ? spool_standard_input(&size) : open_for_reading(file_path, &size);
    if (file == nullptr && from_stdin)
        return false;
    if (file == nullptr)
        return report_open_error(path, "cannot open", failed_errno());
    std::array<std::uint8_t, kHeaderSize> header_area;
    std::size_t header_read = 0;
    bool header_read_ok = read_at(file, 0, header_area.data(), header_area.size(), &header_read);
    int error = header_read_ok ? 0 : failed_errno();
    // Standard input's copy is the program's own: the file it is, if any,
    // is what kwil2file must not write.
    std::FILE* input = from_stdin ? stdin : file;
    // check and list write to standard output: never onto the container.
    if (same_file(side_of(handle_of(stdout)), side_of(handle_of(input)))) {
        std::fclose(file);
        return report("standard output", "is the container itself");
    }
    bool clean = header_read_ok && check_source(path, input, file_source(file, size),
                                                std::span(header_area.data(), header_read),
                                                out, quiet, listing);
    std::fclose(file);
    return header_read_ok ? clean : report_error(path, "cannot read", error);
}

} // namespace

bool check_container(const char* path, std::FILE* out, bool quiet)
{
    return inspect_container(path, out, quiet, nullptr);
}

bool list_container(const char* path, ContainerListing* listing)
{
    *listing = ContainerListing{};
    return inspect_container(path, nullptr, true, listing);
}

bool check_container_bytes(const char* path, std::span<const std::uint8_t> bytes,
                           std::FILE* out, bool quiet)
{
    std::span<const std::uint8_t> header = bytes.first(std::min(bytes.size(), kHeaderSize));
    return check_source(path, nullptr, memory_source(bytes), header, out, quiet);
}

/*
 * Walks a container's table, tries the record behind each entry and prints what it finds, ending
 * in one summary line. check_container parses the header, then hands each offset from table_next
 * to check_record; judge turns the result into a class to count and words to print. The work
 * buffers and the inflater are shared by all records, so one record is dealt with before the next
 * is read. Faults in the container are part of the report on out, while a failure to open, read or
 * get memory goes to standard error and ends the run without a summary.
 */
#include "check.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>

#include <zlib.h>

#include "container_format.h"
#include "escaped_text.h"
#include "output_name.h"
#include "platform.h"
#include "progress.h"
#include "record_reader.h"

namespace {

// The values index check_container's counts, which the summary prints by position: ok must stay 0,
// and a new class needs a wider array and its own place in that line.
enum class Verdict { ok, overlong, damaged, outside_limits };

// A record's verdict: its class, for the counts, and its words, printed as
// words then detail.
struct Judgement {
    Verdict verdict;
    const char* words;
    // Not owned: a literal, or the zlib_message pointer taken from the CheckedRecord, so a
    // Judgement is used up before the next record is checked.
    const char* detail;
};

// Gives the part after "damaged: ", so a stream that ends early reads "damaged: stream cut short".
// Meant for a record whose status is damaged; with Damage::none it adds nothing.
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
    // Without a default, a compiler that warns about unhandled enumerators can point out a
    // RecordStatus added later.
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
    // check_container stops before judging these two, but record_verdict does not filter them:
    // there they come out as "damaged: unreadable".
    case RecordStatus::read_error:
    case RecordStatus::no_memory:
        break;
    }
    return {Verdict::damaged, "damaged: ", "unreadable"};
}

} // namespace

// Joins both parts into a string of its own, so the result does not depend on how long checked
// lives.
std::string record_verdict(const CheckedRecord& checked)
{
    Judgement judgement = judge(checked);
    return std::string(judgement.words) + judgement.detail;
}

// False means either that the run could not finish or that it finished and found something wrong;
// the summary is missing only in the first case. quiet leaves out the header and record lines, not
// the summary.
bool check_container(const char* path, std::FILE* out, bool quiet)
{
    std::uint64_t size = 0;
    std::FILE* container = open_container(path, &size);
    if (container == nullptr) {
        std::fprintf(stderr, "kwiltool: cannot open '%s': %s\n", path, std::strerror(errno));
        return false;
    }
    std::array<std::uint8_t, kHeaderSize> header_area;
    std::size_t header_read = 0;
    if (!read_at(container, 0, header_area.data(), header_area.size(), &header_read)) {
        std::fprintf(stderr, "kwiltool: cannot read '%s': %s\n", path, std::strerror(errno));
        std::fclose(container);
        return false;
    }
    // A file shorter than a header is not an error here: the bytes there are get parsed, and
    // header_short carries the fault into the report and the result.
    ContainerHeader header = parse_header(std::span(header_area.data(), header_read));
    bool name_refused = stored_name_refused(header.file_name);
    EscapedText name = escape_text(header.file_name);
    bool header_short = header_read < kHeaderSize;

    std::size_t entries_read = entries_supplied(header.record_count, size);
    // When the header itself is cut short, only that is reported, not a short table as well.
    bool table_short = !header_short && entries_read < header.record_count;

    if (!quiet) {
        std::fprintf(out, "container:     %s (%llu %s)\n", escape_text(path).text.c_str(),
                     static_cast<unsigned long long>(size), size == 1 ? "byte" : "bytes");
        std::fprintf(out, "stored name:   %s%s%s%s\n", name.text.c_str(),
                     name.control ? "  (holds control bytes)" : "",
                     name.not_utf8 ? "  (not UTF-8)" : "",
                     name_refused ? "  (refused by kwil2file)" : "");
        std::fprintf(out, "note:          %s\n", escape_text(header.note).text.c_str());
        std::fprintf(out, "record_count:  %lu\n", static_cast<unsigned long>(header.record_count));
        if (header_short)
            std::fprintf(out, "header:        outside limits: cut short at %zu of %zu bytes\n",
                         header_read, kHeaderSize);
        if (table_short)
            std::fprintf(out, "table:         outside limits: the file holds %zu of %lu entries\n",
                         entries_read, static_cast<unsigned long>(header.record_count));
        // Entry 0 stands for no record, so a table of one entry or none gets no column headings.
        if (entries_read > 1)
            std::fprintf(out, "%8s  %10s  %6s  %13s  %8s  %s\n", "entry", "offset", "prefix",
                         "packed_length", "inflated", "verdict");
    }

    RecordInflater inflater;
    // Setting up the inflater fails with a zlib result, not an errno value, so zError words it.
    if (int result = inflater_start(inflater); result != Z_OK) {
        inflater_end(inflater);
        std::fclose(container);
        std::fprintf(stderr, "kwiltool: cannot check '%s': %s\n", path, zError(result));
        return false;
    }
    std::array<std::uint8_t, kWindowSize> window;
    // One byte more than a block: a record of exactly 4096 bytes leaves room unfilled, while an
    // overlong one can show its 4097th byte.
    std::array<std::uint8_t, kBlockSize + 1> room;
    // Static, so it takes no stack; two calls running at once would share it, so check_container
    // is for one thread at a time.
    static std::array<std::uint8_t, kTablePieceEntries * kEntrySize> piece;
    TableCursor cursor = table_start(container, header.record_count, size);
    int read_errno = 0;  // set where a read fails, before anything can change errno
    std::size_t counts[4] = {0, 0, 0, 0};
    std::uint64_t output_size = 0;
    // Record lines scrolling on a terminal show progress themselves.
    Progress progress = progress_start(size, !quiet && !is_terminal(out));
    std::size_t i = 0;
    std::uint32_t offset = 0;
    for (TableStep step; (step = table_next(cursor, piece, &i, &offset)) != TableStep::end;) {
        if (step == TableStep::read_error) {
            // A read can fail with errno still 0, which would later pass for no failure at all;
            // EIO stands in for it.
            read_errno = errno != 0 ? errno : EIO;
            break;
        }
        if (std::ferror(out))
            break;  // the report can no longer be written; the caller says so
        CheckedRecord checked = check_record(container, size, offset, window, room, inflater);
        const RecordRead& read = checked.read;
        // Tested before judge, so that a failing disk or a lack of memory is not counted as damage
        // in the container.
        if (read.status == RecordStatus::read_error || read.status == RecordStatus::no_memory) {
            read_errno = read.status == RecordStatus::no_memory ? ENOMEM
                         : errno != 0                               ? errno
                                                                    : EIO;
            break;
        }
        Judgement judgement = judge(checked);
        ++counts[static_cast<int>(judgement.verdict)];
        // Added whatever the verdict: the converter writes a record's inflated bytes without
        // looking at its status, so the bytes got from a damaged record count too.
        output_size += read.inflated;
        progress_update(progress, offset);
        if (!quiet) {
            // The dashes stay when no length prefix could be read. 24 bytes hold the 20 digits of
            // the largest 64-bit number and the ending zero.
            char prefix[24] = "-", packed[24] = "-";
            if (read.prefix.size != 0) {
                std::snprintf(prefix, sizeof prefix, "%zu", read.prefix.size);
                std::snprintf(packed, sizeof packed, "%lu",
                              static_cast<unsigned long>(read.prefix.packed_length));
            }
            std::fprintf(out, "%8zu  %10lu  %6s  %13s  %8zu  %s%s\n", i,
                         static_cast<unsigned long>(offset), prefix, packed, read.inflated,
                         judgement.words, judgement.detail);
        }
    }
    progress_end(progress);
    inflater_end(inflater);
    std::fclose(container);
    // Comes after the clean-up, so that this path releases the inflater and the container too.
    if (read_errno != 0) {
        std::fprintf(stderr, "kwiltool: cannot read '%s': %s\n", path, std::strerror(read_errno));
        return false;
    }

    // Five entries read make four records; the test keeps zero entries from wrapping round to a
    // huge count.
    std::size_t records = entries_read > 1 ? entries_read - 1 : 0;
    std::fprintf(out, "summary: %zu %s: %zu ok, %zu overlong, %zu damaged, %zu outside limits",
                 records, records == 1 ? "record" : "records", counts[0], counts[1], counts[2],
                 counts[3]);
    if (header_short)
        std::fputs("; header cut short", out);
    if (table_short)
        std::fputs("; table cut short", out);
    // Both branches end the summary's line, which the clauses before them leave open.
    if (name_refused)
        std::fputs("; kwil2file writes no file: the stored name is refused\n", out);
    else
        std::fprintf(out, "; kwil2file writes %llu %s to %s\n",
                     static_cast<unsigned long long>(output_size),
                     output_size == 1 ? "byte" : "bytes", name.text.c_str());
    // A table without records passes, 0 being equal to 0. A run left early because out failed does
    // not, since the record in hand was never counted.
    return counts[0] == records && !header_short && !table_short && !name_refused;
}

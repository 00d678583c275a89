#include "check.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>

#include <zlib.h>

#include "container_format.h"
#include "escaped_text.h"
#include "output_name.h"
#include "platform.h"
#include "progress.h"
#include "record_reader.h"

namespace {

enum class Verdict { ok, overlong, damaged, outside_limits };

struct Judgement {
    Verdict verdict;
    std::string text;
};

// Inflates the record's stream on its own, into room one byte larger than
// the output block, which tells a stream of exactly 4096 bytes from one that
// yields more. zlib's own words name the damage.
Judgement judge_stream(const std::uint8_t* stream, std::size_t length)
{
    if (length == 0)
        return {Verdict::damaged, "damaged: packed_length 0"};
    std::array<std::uint8_t, kBlockSize + 1> room;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {Verdict::damaged, "damaged: zlib could not start"};
    z.next_in = const_cast<Bytef*>(stream);
    z.avail_in = static_cast<uInt>(length);
    z.next_out = room.data();
    z.avail_out = static_cast<uInt>(room.size());
    int result = inflate(&z, Z_FINISH);
    Judgement judgement{Verdict::ok, "ok"};
    if (z.total_out > kBlockSize)
        judgement = {Verdict::overlong, "overlong: only the first 4096 bytes are converted"};
    else if (result == Z_NEED_DICT)
        judgement = {Verdict::damaged, "damaged: stream needs a preset dictionary"};
    else if (result == Z_DATA_ERROR && z.msg != nullptr)
        judgement = {Verdict::damaged, std::string("damaged: ") + z.msg};
    else if (result != Z_STREAM_END)
        judgement = {Verdict::damaged, "damaged: stream cut short"};
    inflateEnd(&z);
    return judgement;
}

// Words for a record that check_container does not inflate on its own:
// the reading stopped at one of the format's limits, or failed.
const char* limit_words(RecordStatus status)
{
    switch (status) {
    case RecordStatus::offset_past_limit:
        return "outside limits: offset at 2^31 or above";
    case RecordStatus::offset_past_end:
        return "outside limits: offset at or past the end of the file";
    case RecordStatus::prefix_unended:
        return "outside limits: length prefix does not end in the file";
    case RecordStatus::prefix_too_long:
        return "outside limits: length prefix longer than five bytes";
    case RecordStatus::prefix_past_bit_31:
        return "outside limits: length prefix reaches past bit 31";
    case RecordStatus::stream_past_window:
        return "outside limits: stream runs past the read window";
    case RecordStatus::stream_past_file:
        return "outside limits: stream runs past the end of the file";
    default:
        return nullptr;
    }
}

Judgement judge_record(const RecordRead& read,
                       std::span<const std::uint8_t, kWindowSize> window)
{
    if (const char* words = limit_words(read.status))
        return {Verdict::outside_limits, words};
    return judge_stream(window.data() + read.prefix.size, read.source_length);
}

} // namespace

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
    ContainerHeader header = parse_header(std::span(header_area.data(), header_read));
    bool name_refused = stored_name_refused(header.file_name);
    EscapedText name = escape_text(header.file_name);
    bool header_short = header_read < kHeaderSize;

    std::size_t entries_read = entries_supplied(header.record_count, size);
    bool table_short = !header_short && entries_read < header.record_count;

    if (!quiet) {
        std::fprintf(out, "container:     %s (%llu bytes)\n", path,
                     static_cast<unsigned long long>(size));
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
        if (entries_read > 1)
            std::fprintf(out, "%8s  %10s  %6s  %13s  %8s  %s\n", "entry", "offset", "prefix",
                         "packed_length", "inflated", "verdict");
    }

    std::array<std::uint8_t, kWindowSize> window;
    std::array<std::uint8_t, kBlockSize> block;
    static std::array<std::uint8_t, kTablePieceEntries * kEntrySize> piece;
    TableCursor cursor = table_start(container, header.record_count, size);
    bool read_failed = false;
    std::size_t counts[4] = {0, 0, 0, 0};
    std::uint64_t output_size = 0;
    // Record lines scrolling on a terminal show progress themselves.
    Progress progress = progress_start(size, !quiet && !is_terminal(out));
    std::size_t i = 0;
    std::uint32_t offset = 0;
    for (TableStep step; (step = table_next(cursor, piece, &i, &offset)) != TableStep::end;) {
        if (step == TableStep::read_error) {
            read_failed = true;
            break;
        }
        if (std::ferror(out))
            break;  // the report can no longer be written; the caller says so
        RecordRead read = read_record(container, size, offset, window, block);
        if (read.status == RecordStatus::no_memory)
            errno = ENOMEM;
        if (read.status == RecordStatus::read_error || read.status == RecordStatus::no_memory) {
            read_failed = true;
            break;
        }
        Judgement judgement = judge_record(read, window);
        ++counts[static_cast<int>(judgement.verdict)];
        output_size += read.inflated;
        progress_update(progress, offset);
        if (!quiet) {
            char prefix[24] = "-", packed[24] = "-";
            if (read.prefix.size != 0) {
                std::snprintf(prefix, sizeof prefix, "%zu", read.prefix.size);
                std::snprintf(packed, sizeof packed, "%lu",
                              static_cast<unsigned long>(read.prefix.packed_length));
            }
            std::fprintf(out, "%8zu  %10lu  %6s  %13s  %8zu  %s\n", i,
                         static_cast<unsigned long>(offset), prefix, packed, read.inflated,
                         judgement.text.c_str());
        }
    }
    progress_end(progress);
    int read_errno = errno;
    std::fclose(container);
    if (read_failed) {
        std::fprintf(stderr, "kwiltool: cannot read '%s': %s\n", path, std::strerror(read_errno));
        return false;
    }

    std::size_t records = entries_read > 1 ? entries_read - 1 : 0;
    std::fprintf(out, "summary: %zu %s: %zu ok, %zu overlong, %zu damaged, %zu outside limits",
                 records, records == 1 ? "record" : "records", counts[0], counts[1], counts[2],
                 counts[3]);
    if (header_short)
        std::fputs("; header cut short", out);
    if (table_short)
        std::fputs("; table cut short", out);
    if (name_refused)
        std::fputs("; kwil2file writes no file: the stored name is refused\n", out);
    else
        std::fprintf(out, "; kwil2file writes %llu bytes to %s\n",
                     static_cast<unsigned long long>(output_size), name.text.c_str());
    return counts[0] == records && !header_short && !table_short && !name_refused;
}

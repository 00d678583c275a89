#include "check.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>

#include <zlib.h>

#include "container_format.h"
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

// Names the limit that a record's prefix breaks, given the bytes read.
const char* prefix_fault(std::span<const std::uint8_t> window)
{
    for (std::size_t k = 0; k < window.size() && k < kMaxPrefixSize; ++k)
        if (window[k] & 1)
            return "outside limits: length prefix reaches past bit 31";
    return window.size() < kMaxPrefixSize
               ? "outside limits: length prefix does not end in the file"
               : "outside limits: length prefix longer than five bytes";
}

Judgement judge_record(std::uint32_t offset, std::uint64_t container_size,
                       const RecordRead& read,
                       std::span<const std::uint8_t, kWindowSize> window)
{
    if (offset >= kOffsetLimit)
        return {Verdict::outside_limits, "outside limits: offset at 2^31 or above"};
    if (offset >= container_size)
        return {Verdict::outside_limits,
                "outside limits: offset at or past the end of the file"};
    if (read.prefix.size == 0)
        return {Verdict::outside_limits, prefix_fault(window.first(read.bytes_read))};
    if (read.prefix.size + std::uint64_t{read.prefix.packed_length} > read.bytes_read)
        return {Verdict::outside_limits,
                read.bytes_read == kWindowSize
                    ? "outside limits: stream runs past the read window"
                    : "outside limits: stream runs past the end of the file"};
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
    std::size_t header_read = std::fread(header_area.data(), 1, header_area.size(), container);
    ContainerHeader header = parse_header(std::span(header_area.data(), header_read));
    bool name_refused = stored_name_refused(header.file_name);
    bool header_short = header_read < kHeaderSize;

    std::size_t entries_read = 0;
    std::uint8_t* table = read_table(container, header.record_count, size, &entries_read);
    bool table_short = !header_short && entries_read < header.record_count;

    if (!quiet) {
        std::fprintf(out, "container:     %s (%llu bytes)\n", path,
                     static_cast<unsigned long long>(size));
        std::fprintf(out, "stored name:   %s%s\n", header.file_name,
                     name_refused ? "  (refused by kwil2file)" : "");
        std::fprintf(out, "note:          %s\n", header.note);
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
    std::size_t counts[4] = {0, 0, 0, 0};
    std::uint64_t output_size = 0;
    // Record lines scrolling on a terminal show progress themselves.
    Progress progress = progress_start(size, !quiet && !is_terminal(out));
    for (std::size_t i = 1; i < entries_read; ++i) {
        std::uint32_t offset = read_le32(table + i * kEntrySize);
        RecordRead read = read_record(container, size, offset, window, block);
        Judgement judgement = judge_record(offset, size, read, window);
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
    std::free(table);
    std::fclose(container);

    std::size_t records = entries_read > 1 ? entries_read - 1 : 0;
    std::fprintf(out, "summary: %zu records: %zu ok, %zu overlong, %zu damaged, %zu outside limits",
                 records, counts[0], counts[1], counts[2], counts[3]);
    if (header_short)
        std::fputs("; header cut short", out);
    if (table_short)
        std::fputs("; table cut short", out);
    if (name_refused)
        std::fputs("; kwil2file writes no file: the stored name is refused\n", out);
    else
        std::fprintf(out, "; kwil2file writes %llu bytes to %s\n",
                     static_cast<unsigned long long>(output_size), header.file_name);
    return counts[0] == records && !header_short && !table_short && !name_refused;
}

#include "convert.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include <zlib.h>

#include "container_format.h"
#include "output_name.h"
#include "platform.h"

namespace {

// Room for many records per system call: consecutive records lie within one
// buffer, so seeking between them costs no system call.
constexpr std::size_t kStreamBufferSize = 64 * 1024;

struct WorkAreas {
    std::array<std::uint8_t, kHeaderSize> header;
    std::array<std::uint8_t, kWindowSize> window;
    std::array<std::uint8_t, kBlockSize> block;
    std::array<char, kStreamBufferSize> container_buffer;
    std::array<char, kStreamBufferSize> output_buffer;
};

// The number of whole entries that a container of container_size bytes can
// hold after its header: record_count when the file can hold them all.
std::size_t entries_supplied(std::uint32_t record_count,
                             std::uint64_t container_size)
{
    std::uint64_t room = container_size > kTableOffset
                             ? (container_size - kTableOffset) / kEntrySize
                             : 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(record_count, room));
}

// Inflates the record at offset into block. Returns the number of inflated
// bytes to append: 0 for a record outside the file or without a valid
// prefix, otherwise what uncompress left in the output length, never more
// than the block holds.
uLongf inflate_record(std::FILE* container, std::uint64_t container_size,
                      std::uint32_t offset, WorkAreas& areas)
{
    if (offset >= container_size || offset >= kOffsetLimit)
        return 0;
    std::fseek(container, static_cast<long>(offset), SEEK_SET);
    std::size_t got =
        std::fread(areas.window.data(), 1, areas.window.size(), container);
    LengthPrefix prefix =
        decode_length_prefix(std::span(areas.window.data(), got));
    if (prefix.size == 0)
        return 0;
    // An overstated length gets only the bytes that are there: a complete
    // stream still inflates, and nothing past the read is touched.
    uLong source_length =
        std::min<uLong>(prefix.packed_length, got - prefix.size);
    uLongf output_length = areas.block.size();
    // The result code tells nothing that output_length does not: for a
    // damaged or overlong stream it holds what was inflated before the stop.
    uncompress(areas.block.data(), &output_length,
               areas.window.data() + prefix.size, source_length);
    return output_length;
}

} // namespace

void convert_container_to(const char* container_path, std::FILE* out)
{
    std::fprintf(out, "Reading:      %s\n", container_path);
    std::uint64_t container_size = 0;
    std::FILE* container = open_container(container_path, &container_size);
    if (container == nullptr) {
        std::fputs("Unable to open file for reading\n", out);
        std::fflush(out);
        return;
    }
    WorkAreas areas;
    std::setvbuf(container, areas.container_buffer.data(), _IOFBF,
                 areas.container_buffer.size());
    std::size_t header_read =
        std::fread(areas.header.data(), 1, areas.header.size(), container);
    ContainerHeader header =
        parse_header(std::span(areas.header.data(), header_read));

    std::fprintf(out, "Writing:      %s (%s)\n", header.file_name, header.note);
    std::FILE* output = stored_name_refused(header.file_name)
                            ? nullptr
                            : open_output(header.file_name, container);
    if (output == nullptr) {
        std::fputs("Unable to open file for writing\n", out);
        std::fclose(container);
        std::fflush(out);
        return;
    }
    std::setvbuf(output, areas.output_buffer.data(), _IOFBF,
                 areas.output_buffer.size());

    std::size_t entry_count =
        entries_supplied(header.record_count, container_size);
    std::unique_ptr<std::uint8_t[]> table(
        new (std::nothrow) std::uint8_t[entry_count * kEntrySize]);
    // The table follows the header directly; only whole entries are used.
    std::size_t entries_read =
        table != nullptr
            ? std::fread(table.get(), kEntrySize, entry_count, container)
            : 0;

    bool write_failed = false;
    for (std::size_t i = 1; i < entries_read && !write_failed; ++i) {
        std::uint32_t offset = read_le32(table.get() + i * kEntrySize);
        uLongf length = inflate_record(container, container_size, offset, areas);
        if (length > 0 &&
            std::fwrite(areas.block.data(), 1, length, output) != length)
            write_failed = true;
    }

    std::fclose(container);
    if (std::fclose(output) != 0)
        write_failed = true;
    if (write_failed)
        std::fputs("Unable to write file\n", out);
    std::fflush(out);
}

void convert_container(const char* container_path)
{
    convert_container_to(container_path, stdout);
}

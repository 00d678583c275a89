/*
 * Turns a container into the file its header names, record by record in table order, and tells the
 * run in lines on out. The header comes first, because its name decides the output; the table is
 * read only once that output is open. Each record then passes through the same window and block
 * before the next is read. A record that does not read in full adds whatever it gave and the run
 * goes on, while a failed write ends the loop.
 */
#include "convert.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "container_format.h"
#include "output_name.h"
#include "platform.h"
#include "record_reader.h"

namespace {

// Stream buffers that hold many records, so that reading the container and
// writing the output take few system calls; small enough to keep the
// process within a few MiB.
constexpr std::size_t kContainerBufferSize = 128 * 1024;
constexpr std::size_t kOutputBufferSize = 256 * 1024;

// Held on the stack for the whole run: 384 KiB of stream buffers, the window, the block and the
// header. The streams use the two buffers until they are closed, so the areas must outlive both.
struct WorkAreas {
    std::array<std::uint8_t, kHeaderSize> header;
    std::array<std::uint8_t, kWindowSize> window;
    std::array<std::uint8_t, kBlockSize> block;
    std::array<char, kContainerBufferSize> container_buffer;
    std::array<char, kOutputBufferSize> output_buffer;
};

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
    // A refused name is never opened and ends in the same message as a failed open.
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

    std::size_t entries_read = 0;
    std::uint8_t* table =
        read_table(container, header.record_count, container_size, &entries_read);

    bool write_failed = false;
    // Entry 0 is skipped. The bound is the entries read, not record_count, so a table cut short
    // still yields the records it has.
    for (std::size_t i = 1; i < entries_read && !write_failed; ++i) {
        std::uint32_t offset = read_le32(table + i * kEntrySize);
        std::size_t length =
            read_record(container, container_size, offset, areas.window, areas.block)
                .inflated;
        if (length > 0 &&
            std::fwrite(areas.block.data(), 1, length, output) != length)
            write_failed = true;
    }

    std::free(table);
    std::fclose(container);
    // Up to 256 KiB may still be in the buffer, so a full disk may show only when closing writes
    // it out.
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

#include "record_reader.h"

#include <algorithm>
#include <cstdlib>

#include <zlib.h>

RecordRead read_record(std::FILE* container, std::uint64_t container_size,
                       std::uint32_t offset,
                       std::span<std::uint8_t, kWindowSize> window,
                       std::span<std::uint8_t, kBlockSize> block)
{
    RecordRead read{0, {0, 0}, 0, Z_OK, 0};
    if (offset >= container_size || offset >= kOffsetLimit)
        return read;
    // Below 2^31 the offset fits a long on every platform.
    std::fseek(container, static_cast<long>(offset), SEEK_SET);
    read.bytes_read = std::fread(window.data(), 1, window.size(), container);
    read.prefix = decode_length_prefix(window.first(read.bytes_read));
    if (read.prefix.size == 0)
        return read;
    read.source_length = std::min<std::size_t>(
        read.prefix.packed_length, read.bytes_read - read.prefix.size);
    uLongf output_length = block.size();
    // For a damaged or overlong stream uncompress leaves in output_length
    // what it inflated before it stopped, never more than the block holds.
    read.result = uncompress(block.data(), &output_length,
                             window.data() + read.prefix.size,
                             static_cast<uLong>(read.source_length));
    read.inflated = output_length;
    return read;
}

std::size_t entries_supplied(std::uint32_t record_count,
                             std::uint64_t container_size)
{
    std::uint64_t room = container_size > kTableOffset
                             ? (container_size - kTableOffset) / kEntrySize
                             : 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(record_count, room));
}

std::uint8_t* read_table(std::FILE* container, std::uint32_t record_count,
                         std::uint64_t container_size, std::size_t* entries_read)
{
    std::size_t entry_count = entries_supplied(record_count, container_size);
    // malloc rather than new: the converter then needs nothing of the C++
    // runtime library, which would otherwise be most of its start-up cost.
    // One byte more, so that an empty table is no zero-size request.
    auto* table = static_cast<std::uint8_t*>(std::malloc(entry_count * kEntrySize + 1));
    *entries_read =
        table != nullptr ? std::fread(table, kEntrySize, entry_count, container) : 0;
    return table;
}

/*
 * Reads records and walks the record table of a container, both through read_at into buffers the
 * caller owns. read_record turns an offset into window bytes, then a decoded prefix, then inflated
 * bytes, and stops with a status at the first step that fails. table_start makes a cursor that
 * table_next advances one entry per call, refilling the caller's piece when it runs out.
 */
#include "record_reader.h"

#include <algorithm>

#include <zlib.h>

#include "platform.h"

namespace {

// Called only for a prefix of size 0; a fault without a case of its own counts as unended.
RecordStatus prefix_status(PrefixFault fault)
{
    switch (fault) {
    case PrefixFault::too_long:
        return RecordStatus::prefix_too_long;
    case PrefixFault::past_bit_31:
        return RecordStatus::prefix_past_bit_31;
    default:
        return RecordStatus::prefix_unended;
    }
}

} // namespace

RecordRead read_record(std::FILE* container, std::uint64_t container_size,
                       std::uint32_t offset,
                       std::span<std::uint8_t, kWindowSize> window,
                       std::span<std::uint8_t, kBlockSize> block)
{
    RecordRead read{RecordStatus::complete, 0, {0, 0, PrefixFault::none}, 0, Z_OK, 0};
    if (offset >= kOffsetLimit) {
        read.status = RecordStatus::offset_past_limit;
        return read;
    }
    // Also keeps the unsigned container_size - offset below from wrapping.
    if (offset >= container_size) {
        read.status = RecordStatus::offset_past_end;
        return read;
    }
    // The window never reaches past the size the file had when it was
    // opened: the limits are judged against that size alone.
    std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(window.size(), container_size - offset));
    if (!read_at(container, offset, window.data(), wanted, &read.bytes_read)) {
        read.status = RecordStatus::read_error;
        read.bytes_read = 0;
        return read;
    }
    // Only the bytes just read are decoded, so after a short read nothing stale in the window is
    // taken for a prefix.
    read.prefix = decode_length_prefix(window.first(read.bytes_read));
    if (read.prefix.size == 0) {
        read.status = prefix_status(read.prefix.fault);
        return read;
    }
    // With 4096 bytes read, a 2-byte prefix and a packed_length of 5000, uncompress gets 4094
    // bytes.
    read.source_length = std::min<std::size_t>(
        read.prefix.packed_length, read.bytes_read - read.prefix.size);
    uLongf output_length = block.size();
    // For a damaged or overlong stream uncompress leaves in output_length
    // what it inflated before it stopped, never more than the block holds.
    read.result = uncompress(block.data(), &output_length,
                             window.data() + read.prefix.size,
                             static_cast<uLong>(read.source_length));
    read.inflated = output_length;
    // The order matters: a stream cut short can also make uncompress fail, so the missing bytes
    // are tested before its other result codes. Otherwise such a record would pass for a damaged
    // one.
    if (read.result == Z_MEM_ERROR)
        read.status = RecordStatus::no_memory;
    else if (read.source_length < read.prefix.packed_length)
        read.status = read.bytes_read == window.size() ? RecordStatus::stream_past_window
                                                       : RecordStatus::stream_past_file;
    else if (read.result == Z_BUF_ERROR && read.inflated == block.size())
        read.status = RecordStatus::overlong;
    else if (read.result != Z_OK)
        read.status = RecordStatus::damaged;
    return read;
}

std::size_t entries_supplied(std::uint32_t record_count,
                             std::uint64_t container_size)
{
    // The comparison keeps the subtraction from wrapping for a file that ends within the header;
    // the division drops a partial last entry.
    std::uint64_t room = container_size > kTableOffset
                             ? (container_size - kTableOffset) / kEntrySize
                             : 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(record_count, room));
}

TableCursor table_start(std::FILE* container, std::uint32_t record_count,
                        std::uint64_t container_size)
{
    // The walk starts at entry 1, so entry 0 is never returned, and with an empty piece, so the
    // first table_next reads.
    return {container, entries_supplied(record_count, container_size), 1, 1, 0};
}

// The caller must pass the same piece, unchanged, on every call: the cursor only remembers which
// entries it holds. After read_error the cursor has not moved.
TableStep table_next(TableCursor& cursor, TablePiece piece, std::size_t* index,
                     std::uint32_t* offset)
{
    if (cursor.next >= cursor.entries)
        return TableStep::end;
    if (cursor.next >= cursor.piece_first + cursor.piece_count) {
        std::size_t count = std::min(kTablePieceEntries, cursor.entries - cursor.next);
        std::size_t got = 0;
        // The 64-bit product keeps a large index from wrapping.
        if (!read_at(cursor.container, kTableOffset + std::uint64_t{kEntrySize} * cursor.next,
                     piece.data(), count * kEntrySize, &got))
            return TableStep::read_error;
        cursor.piece_first = cursor.next;
        cursor.piece_count = got / kEntrySize;
        // If 9 entries are wanted from entry 1 and 5 arrive, entries becomes 6: 1 to 5 are still
        // returned, then end.
        if (cursor.piece_count < count)
            cursor.entries = cursor.next + cursor.piece_count;  // the file got shorter
        if (cursor.piece_count == 0)
            return TableStep::end;
    }
    *index = cursor.next;
    *offset = read_le32(piece.data() + (cursor.next - cursor.piece_first) * kEntrySize);
    ++cursor.next;
    return TableStep::entry;
}

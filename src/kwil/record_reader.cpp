/*
 * Reads a container's table and records within fixed buffers, from a file or from memory. A
 * record's window is read and its prefix decoded by one shared step; then either a plain
 * uncompress or a reusable inflater expands the stream, and both outcomes pass through the same
 * final ranking of statuses, so the two readings name the same limits. The table is walked by a
 * cursor that holds only indices, so its caller must pass the same piece buffer, unchanged, from
 * call to call.
 */
#include "kwil/record_reader.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "platform/files.h"

ContainerSource file_source(std::FILE* file, std::uint64_t size)
{
    return {file, {}, size};
}

// The source keeps a view, not a copy: bytes must outlive it.
ContainerSource memory_source(std::span<const std::uint8_t> bytes)
{
    return {nullptr, bytes, bytes.size()};
}

bool read_container_at(const ContainerSource& source, std::uint64_t offset, void* buffer,
                       std::size_t count, std::size_t* got)
{
    // An offset at or past the end leaves 0 bytes rather than a wrapped difference. With a size of
    // 5000, a request for 4096 bytes at 4096 is cut to 904.
    std::uint64_t left = offset < source.size ? source.size - offset : 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
    if (source.file != nullptr)
        return read_at(source.file, offset, buffer, count, got);
    // With nothing to copy, the offset may lie past the end and data() may be null, so no pointer
    // is formed from them.
    if (count > 0)
        std::memcpy(buffer, source.bytes.data() + offset, count);
    *got = count;
    return true;
}

namespace {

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

// Reads the window at offset and decodes the record's length prefix into
// read. Returns true when there is a stream to inflate: read.source_length
// bytes after the prefix, never a byte beyond those read. Otherwise
// read.status says why there is none.
bool read_stream(const ContainerSource& container, std::uint32_t offset,
                 std::span<std::uint8_t, kWindowSize> window, RecordRead& read)
{
    std::uint64_t container_size = container.size;
    // Tested before the container's size, so an offset that breaks both limits is reported as past
    // the limit.
    if (offset >= kOffsetLimit) {
        read.status = RecordStatus::offset_past_limit;
        return false;
    }
    if (offset >= container_size) {
        read.status = RecordStatus::offset_past_end;
        return false;
    }
    // The window never reaches past the size the file had when it was
    // opened: the limits are judged against that size alone.
    if (!read_container_at(container, offset, window.data(), window.size(), &read.bytes_read)) {
        read.status = RecordStatus::read_error;
        read.bytes_read = 0;
        return false;
    }
    // Only the bytes just read are decoded: the rest of the window may still hold an earlier
    // record.
    read.prefix = decode_length_prefix(window.first(read.bytes_read));
    if (read.prefix.size == 0) {
        read.status = prefix_status(read.prefix.fault);
        return false;
    }
    // The prefix was decoded from these bytes, so the subtraction cannot wrap. A two-byte prefix
    // with a packed length of 5000 in a full window gives 4094, and inflated_status later sees the
    // shortfall.
    read.source_length = std::min<std::size_t>(
        read.prefix.packed_length, read.bytes_read - read.prefix.size);
    return true;
}

// The status of a record whose stream was inflated, given what inflating
// found: a failed allocation first, then a stream cut by the window or the
// file, then found.
RecordStatus inflated_status(const RecordRead& read, RecordStatus found)
{
    if (found == RecordStatus::no_memory)
        return found;
    // A cut stream outranks what zlib made of its bytes, since an overstated length often looks
    // like damage. A full window is blamed before the file, even when the file ends exactly there.
    if (read.source_length < read.prefix.packed_length)
        return read.bytes_read == kWindowSize ? RecordStatus::stream_past_window
                                              : RecordStatus::stream_past_file;
    return found;
}

} // namespace

RecordRead read_record(const ContainerSource& container, std::uint32_t offset,
                       std::span<std::uint8_t, kWindowSize> window,
                       std::span<std::uint8_t, kBlockSize> block)
{
    RecordRead read{RecordStatus::complete, 0, {0, 0, PrefixFault::none}, 0, Z_OK, 0};
    if (!read_stream(container, offset, window, read))
        return read;
    // Goes in as the room in the block and comes out as the bytes written.
    uLongf output_length = block.size();
    // For a damaged or overlong stream uncompress leaves in output_length
    // what it inflated before it stopped, never more than the block holds.
    read.result = uncompress(block.data(), &output_length,
                             window.data() + read.prefix.size,
                             static_cast<uLong>(read.source_length));
    read.inflated = output_length;
    // Z_BUF_ERROR means overlong only when the block is full; with room left in it, the stream
    // counts as damaged.
    RecordStatus found = RecordStatus::complete;
    if (read.result == Z_MEM_ERROR)
        found = RecordStatus::no_memory;
    else if (read.result == Z_BUF_ERROR && read.inflated == block.size())
        found = RecordStatus::overlong;
    else if (read.result != Z_OK)
        found = RecordStatus::damaged;
    read.status = inflated_status(read, found);
    return read;
}

int inflater_start(RecordInflater& inflater)
{
    // Zeroed fields make zlib use its own allocator and tell inflateInit that no input is waiting.
    inflater.stream = z_stream{};
    // inflateEnd is due even when this fails, as for the packer's deflate.
    inflater.started = true;
    return inflateInit(&inflater.stream);
}

void inflater_end(RecordInflater& inflater)
{
    if (inflater.started)
        inflateEnd(&inflater.stream);
    inflater.started = false;
}

// A failed set-up is remembered too: later calls return the same error without trying again, until
// lazy_inflater_end clears tried.
int lazy_inflater_ready(LazyInflater& lazy)
{
    if (!lazy.tried) {
        lazy.tried = true;
        lazy.start_result = inflater_start(lazy.inflater);
    }
    return lazy.start_result;
}

void lazy_inflater_end(LazyInflater& lazy)
{
    if (lazy.tried)
        inflater_end(lazy.inflater);
    lazy.tried = false;
}

CheckedRecord check_record(const ContainerSource& container, std::uint32_t offset,
                           std::span<std::uint8_t, kWindowSize> window,
                           std::span<std::uint8_t, kBlockSize + 1> block_and_spare,
                           RecordInflater& inflater)
{
    CheckedRecord checked{{RecordStatus::complete, 0, {0, 0, PrefixFault::none}, 0, Z_OK, 0},
                          Damage::none, nullptr, 0};
    RecordRead& read = checked.read;
    if (!read_stream(container, offset, window, read))
        return checked;
    z_stream& z = inflater.stream;
    std::size_t produced = 0;
    // Makes the state fit for a new stream, wherever the last one stopped, without reserving it
    // again. The inflater must have been started.
    read.result = inflateReset(&z);
    if (read.result == Z_OK) {
        z.next_in = window.data() + read.prefix.size;
        z.avail_in = static_cast<uInt>(read.source_length);
        z.next_out = block_and_spare.data();
        z.avail_out = static_cast<uInt>(block_and_spare.size());
        // One call is enough, as all the input and all the room for output are given at once.
        read.result = inflate(&z, Z_FINISH);
        produced = block_and_spare.size() - z.avail_out;
        checked.unused = z.avail_in;
    }
    // What the converter's block of 4096 bytes would hold.
    read.inflated = std::min(produced, kBlockSize);
    // The order matters: a stream of 4097 bytes can finish with Z_STREAM_END and is still
    // overlong, so produced is tested first. After that test output room remains, so Z_BUF_ERROR
    // can only mean missing input.
    RecordStatus found = RecordStatus::damaged;
    if (read.result == Z_MEM_ERROR)
        found = RecordStatus::no_memory;
    else if (produced > kBlockSize)
        found = RecordStatus::overlong;
    else if (read.result == Z_STREAM_END)
        found = RecordStatus::complete;
    else if (read.result == Z_NEED_DICT)
        checked.damage = Damage::needs_dictionary;
    else if (read.result == Z_BUF_ERROR)  // the input ran out
        checked.damage = read.source_length == 0 ? Damage::empty : Damage::cut_short;
    else
        checked.damage = read.result == Z_DATA_ERROR ? Damage::data_error : Damage::zlib_error;
    if (checked.damage == Damage::data_error || checked.damage == Damage::zlib_error)
        checked.zlib_message = z.msg != nullptr ? z.msg : zError(read.result);
    // A cut stream changes the status but leaves damage as set above, so damage explains the
    // record only when the status is damaged.
    read.status = inflated_status(read, found);
    return checked;
}

std::size_t entries_supplied(std::uint32_t record_count,
                             std::uint64_t container_size)
{
    // A partial entry at the end is dropped by the division, and a container that ends before the
    // table gives 0. Entry 0 is counted.
    std::uint64_t whole_entries = container_size > kTableOffset
                                      ? (container_size - kTableOffset) / kEntrySize
                                      : 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(record_count, whole_entries));
}

TableCursor table_start(const ContainerSource& container, std::uint32_t record_count)
{
    // Starts at entry 1 with an empty piece, so the first table_next reads from the container, or
    // ends at once when there are fewer than two entries.
    return {container, entries_supplied(record_count, container.size), 1, 1, 0};
}

TableStep table_next(TableCursor& cursor, TablePiece piece, std::size_t* index,
                     std::uint32_t* offset)
{
    if (cursor.next >= cursor.entries)
        return TableStep::end;
    // With 5000 entries, the first piece holds 1 to 4096; asking for 4097 reads the remaining 903.
    if (cursor.next >= cursor.piece_first + cursor.piece_count) {
        std::size_t count = std::min(kTablePieceEntries, cursor.entries - cursor.next);
        std::size_t got = 0;
        if (!read_container_at(cursor.container,
                               kTableOffset + std::uint64_t{kEntrySize} * cursor.next,
                               piece.data(), count * kEntrySize, &got))
            return TableStep::read_error;
        // Updated only after the read succeeded, so a failed read leaves the cursor where it was.
        cursor.piece_first = cursor.next;
        cursor.piece_count = got / kEntrySize;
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

void table_rewind(TableCursor& cursor, std::size_t index)
{
    // The empty piece forces a fresh read starting at index, whatever the buffer now holds. A
    // count of entries lowered by a short read stays lowered.
    cursor.next = index;
    cursor.piece_first = index;
    cursor.piece_count = 0;
}

#include "kwil/container_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <zlib.h>

namespace {

// A zlib header for a stream of stored blocks: deflate, a 32 KiB window,
// level flags 0, and the check bits that make it a multiple of 31.
constexpr std::uint8_t kStoredHeader[2] = {0x78, 0x01};

// Writes source (at most kChunkSize bytes) as a record of one final
// stored block: the bytes zlib writes at level 0.
PackedRecord store_record(std::span<const std::uint8_t> source,
                          std::span<std::uint8_t, kWindowSize> record)
{
    std::size_t take = std::min(source.size(), kChunkSize);
    std::array<std::uint8_t, kMaxPrefixSize> prefix;
    std::size_t prefix_size =
        encode_length_prefix(static_cast<std::uint32_t>(take + 11), prefix);
    std::uint8_t* at = record.data();
    std::memcpy(at, prefix.data(), prefix_size);
    at += prefix_size;
    auto length = static_cast<std::uint16_t>(take);
    const std::uint8_t block_header[5] = {
        0x01,  // the final block, stored
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(~length), static_cast<std::uint8_t>(~length >> 8)};
    std::memcpy(at, kStoredHeader, sizeof kStoredHeader);
    at += sizeof kStoredHeader;
    std::memcpy(at, block_header, sizeof block_header);
    at += sizeof block_header;
    std::memcpy(at, source.data(), take);
    at += take;
    uLong check = adler32(adler32(0, nullptr, 0), source.data(), static_cast<uInt>(take));
    for (int shift = 24; shift >= 0; shift -= 8)
        *at++ = static_cast<std::uint8_t>(check >> shift);
    return {take, static_cast<std::size_t>(at - record.data()), Z_OK};
}

} // namespace

int packer_start(RecordPacker& packer, int level)
{
    packer.stream = z_stream{};
    packer.level = level;
    packer.started = false;
    packer.fresh = true;
    if (level == 0)
        return Z_OK;
    // The parameters compress2 uses: a zlib stream with a 32 KiB window.
    // deflateEnd is due even when this fails: a state half set up is
    // released there, and none at all is no harm.
    packer.started = true;
    return deflateInit2(&packer.stream, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
}

void packer_end(RecordPacker& packer)
{
    if (packer.started)
        deflateEnd(&packer.stream);
    packer.started = false;
}

PackedRecord pack_record(RecordPacker& packer, std::span<const std::uint8_t> source,
                         std::span<std::uint8_t, kWindowSize> record)
{
    std::size_t take = std::min(source.size(), kChunkSize);
    if (packer.level == 0)
        return store_record(source, record);
    z_stream& z = packer.stream;
    // A reset clears deflate's hash table, 64 KiB: not for the first chunk,
    // which a new state compresses as it is.
    if (!packer.fresh) {
        if (int result = deflateReset(&z); result != Z_OK)
            return {0, 0, result};
    }
    packer.fresh = false;
    // The stream goes after room for a two-byte prefix; a stream short
    // enough for a one-byte prefix is moved back by one. Output room of the
    // window less two bytes makes deflate stop as soon as the record cannot
    // fit, instead of compressing the rest of a chunk that does not.
    constexpr std::size_t kRoom = kWindowSize - 2;
    z.next_in = const_cast<Bytef*>(source.data());
    z.avail_in = static_cast<uInt>(take);
    z.next_out = record.data() + 2;
    z.avail_out = static_cast<uInt>(kRoom);
    int result = deflate(&z, Z_FINISH);
    if (result == Z_OK || result == Z_BUF_ERROR)
        return store_record(source, record);  // the room filled: it does not fit
    if (result != Z_STREAM_END)
        return {0, 0, result};
    std::size_t length = kRoom - z.avail_out;
    std::array<std::uint8_t, kMaxPrefixSize> prefix;
    std::size_t prefix_size = encode_length_prefix(static_cast<std::uint32_t>(length), prefix);
    if (prefix_size == 1)
        std::memmove(record.data() + 1, record.data() + 2, length);
    std::memcpy(record.data(), prefix.data(), prefix_size);
    return {take, prefix_size + length, Z_OK};
}

RecordBounds record_bounds(int level)
{
    if (level == 0)
        return {kChunkSize, kWindowSize};
    return {kChunkSize, 1 + 2 + 1 + 4};
}

bool container_can_hold(const RecordsSoFar& so_far, std::uint64_t source_left,
                        RecordBounds bounds)
{
    std::uint64_t more =
        source_left / bounds.most_source + (source_left % bounds.most_source != 0);
    // So many entries alone would reach 2^31; and the sums below stay small.
    if (so_far.count + more >= kOffsetLimit / kEntrySize)
        return false;
    std::uint64_t count = 1 + so_far.count + more;
    std::uint64_t first = kTableOffset + kEntrySize * count;
    if (more > 0) {
        // Every record before the last holds a whole chunk.
        std::uint64_t before_last = (more - 1) * bounds.least_bytes;
        return first + so_far.bytes + before_last < kOffsetLimit;
    }
    return so_far.count == 0 || first + so_far.bytes - so_far.last_bytes < kOffsetLimit;
}

bool header_fields_fit(std::string_view name, std::string_view note)
{
    return name.size() <= kMaxStoredName && note.size() <= kMaxNote;
}

bool write_header(std::span<std::uint8_t, kHeaderSize> header,
                  std::string_view name, std::string_view note,
                  std::uint32_t record_count)
{
    if (!header_fields_fit(name, note))
        return false;
    std::fill(header.begin(), header.end(), std::uint8_t{0});
    std::copy(name.begin(), name.end(), header.begin());
    std::copy(note.begin(), note.end(), header.begin() + kNoteOffset);
    write_le32(header.data() + kRecordCountOffset, record_count);
    return true;
}

void write_entry(std::span<std::uint8_t, kEntrySize> entry, std::uint32_t offset)
{
    std::fill(entry.begin(), entry.end(), std::uint8_t{0});
    write_le32(entry.data(), offset);
}

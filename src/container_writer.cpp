#include "container_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <zlib.h>

namespace {

// Room for any stream of a 4096-byte chunk: compressBound(4096) is 4110.
constexpr std::size_t kStreamRoom = 4096 + 64;

} // namespace

PackedRecord pack_record(std::span<const std::uint8_t> source, int level,
                         std::span<std::uint8_t, kWindowSize> record)
{
    std::array<std::uint8_t, kStreamRoom> stream;
    std::size_t take = std::min(source.size(), kBlockSize);
    for (;;) {
        uLongf stream_length = stream.size();
        compress2(stream.data(), &stream_length, source.data(),
                  static_cast<uLong>(take), level);
        std::array<std::uint8_t, kMaxPrefixSize> prefix;
        std::size_t prefix_size =
            encode_length_prefix(static_cast<std::uint32_t>(stream_length), prefix);
        std::size_t record_size = prefix_size + stream_length;
        if (record_size <= record.size()) {
            std::memcpy(record.data(), prefix.data(), prefix_size);
            std::memcpy(record.data() + prefix_size, stream.data(), stream_length);
            return {take, record_size};
        }
        // Deflate falls back to stored blocks for data that does not
        // compress, so shrinking by the excess converges within a few rounds;
        // the floor is a chunk that fits as a stored block.
        std::size_t excess = record_size - record.size();
        take = take > excess ? take - excess : 1;
    }
}

void write_header(std::span<std::uint8_t, kHeaderSize> out,
                  std::string_view name, std::string_view note,
                  std::uint32_t record_count)
{
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::memcpy(out.data(), name.data(), std::min(name.size(), kMaxStoredName));
    std::memcpy(out.data() + kNoteOffset, note.data(), std::min(note.size(), kMaxNote));
    write_le32(out.data() + kRecordCountOffset, record_count);
}

void write_entry(std::span<std::uint8_t, kEntrySize> out, std::uint32_t offset)
{
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    write_le32(out.data(), offset);
}

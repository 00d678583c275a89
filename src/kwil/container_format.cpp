/*
 * Translates between a container's raw bytes and the values they stand for: little-endian
 * integers, header fields and record length prefixes. It works only on memory the caller hands
 * over and keeps no state. The prefix encoder and decoder mirror each other, seven bits a byte,
 * lowest group first.
 */
#include "kwil/container_format.h"

#include <algorithm>
#include <cstring>

std::uint32_t read_le32(const std::uint8_t* bytes)
{
    // Widened before shifting, since a top byte of 128 or more would overflow a signed int.
    return static_cast<std::uint32_t>(bytes[0]) |
           static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 |
           static_cast<std::uint32_t>(bytes[3]) << 24;
}

void write_le32(std::uint8_t* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

namespace {

// Copies the text of the field [offset, offset + width) into text, stopping at
// the first zero byte or at the end of what was read, whichever comes first.
void copy_text_field(std::span<const std::uint8_t> bytes, std::size_t offset,
                     std::size_t width, char* text)
{
    // Zero when the field starts past the bytes read, where the subtraction would wrap.
    std::size_t available = bytes.size() > offset ? bytes.size() - offset : 0;
    std::size_t limit = std::min(width, available);
    std::size_t length = 0;
    while (length < limit && bytes[offset + length] != 0)
        ++length;
    if (length > 0)
        std::memcpy(text, bytes.data() + offset, length);
    // length can equal width, so text needs width + 1 bytes.
    text[length] = '\0';
}

} // namespace

ContainerHeader parse_header(std::span<const std::uint8_t> bytes)
{
    ContainerHeader header{};
    copy_text_field(bytes, 0, kFileNameField, header.file_name);
    copy_text_field(bytes, kNoteOffset, kNoteField, header.note);
    header.record_count = bytes.size() >= kRecordCountOffset + 4
                              ? read_le32(bytes.data() + kRecordCountOffset)
                              : 0;
    return header;
}

LengthPrefix decode_length_prefix(std::span<const std::uint8_t> bytes)
{
    std::uint32_t value = 0;
    std::size_t limit = std::min(bytes.size(), kMaxPrefixSize);
    for (std::size_t k = 0; k < limit; ++k) {
        // The low bit is the end flag: bytes 88, 5 give groups 44 and 2, so 44 + 2 * 128 = 300.
        std::uint32_t group = bytes[k] >> 1;
        // The fifth group lands at bit 28: only its low four bits fit.
        if (k == kMaxPrefixSize - 1 && group >= 16)
            return {0, 0, PrefixFault::past_bit_31};
        value |= group << (7 * k);
        if (bytes[k] & 1)
            return {value, k + 1, PrefixFault::none};
    }
    return {0, 0, bytes.size() < kMaxPrefixSize ? PrefixFault::unended : PrefixFault::too_long};
}

bool zlib_header_valid(std::uint8_t cmf, std::uint8_t flg)
{
    constexpr unsigned kDeflate = 8, kLargestWindow = 7;
    // For example 0x78, 0x01 passes: 30721 is 31 * 991.
    return (cmf & 0x0f) == kDeflate && (cmf >> 4) <= kLargestWindow &&
           (cmf * 256u + flg) % 31 == 0;
}

std::size_t encode_length_prefix(std::uint32_t value,
                                 std::array<std::uint8_t, kMaxPrefixSize>& prefix)
{
    std::size_t size = 0;
    // At most four passes for 32 bits, leaving 15 or less for a fifth byte.
    while (value >= 128) {
        prefix[size++] = static_cast<std::uint8_t>((value & 0x7f) << 1);
        value >>= 7;
    }
    prefix[size++] = static_cast<std::uint8_t>(value << 1 | 1);
    return size;
}

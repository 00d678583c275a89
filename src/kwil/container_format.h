// The KWIL container layout: a 92-byte header, a table of 16-byte entries at
// offset 92, and records of a length prefix followed by one zlib stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t kHeaderSize = 92;
inline constexpr std::size_t kFileNameField = 32;   // header bytes 0-31
inline constexpr std::size_t kNoteOffset = 32;
inline constexpr std::size_t kNoteField = 56;       // header bytes 32-87
inline constexpr std::size_t kRecordCountOffset = 88;
inline constexpr std::size_t kEntrySize = 16;
inline constexpr std::size_t kTableOffset = kHeaderSize;
// Every record's prefix and stream fit the read window; every record
// inflates into the output block.
inline constexpr std::size_t kWindowSize = 4096;
inline constexpr std::size_t kBlockSize = 4096;
// Records start below 2^31: positions are signed 32-bit values on the device.
inline constexpr std::uint64_t kOffsetLimit = 0x80000000u;
inline constexpr std::size_t kMaxPrefixSize = 5;

// The header fields as text, each cut at its first zero byte and always
// zero-terminated here, so that a field without its zero byte is its whole
// width and nothing reads past it.
struct ContainerHeader {
    char file_name[kFileNameField + 1];
    char note[kNoteField + 1];
    std::uint32_t record_count;
};

// Why bytes hold no valid length prefix.
enum class PrefixFault {
    none,
    unended,      // the bytes end before a byte with the end flag
    too_long,     // no end flag within five bytes
    past_bit_31,  // the fifth group is 16 or more
};

// A decoded length prefix. size is the number of prefix bytes, 0 when the
// bytes given hold no valid prefix; fault then says why.
struct LengthPrefix {
    std::uint32_t packed_length;
    std::size_t size;
    PrefixFault fault;
};

std::uint32_t read_le32(const std::uint8_t* bytes);
void write_le32(std::uint8_t* bytes, std::uint32_t value);

// Parses a header from the bytes that were read of it, possibly fewer than
// 92. A text field is taken from what was read of it; record_count is 0
// unless all four of its bytes were read.
ContainerHeader parse_header(std::span<const std::uint8_t> bytes);

// Reads a length prefix from the start of bytes. Returns size 0 when no byte
// with the end flag comes within bytes, when the prefix would be longer than
// five bytes, or when its fifth group reaches past bit 31, with the fault
// that says which.
LengthPrefix decode_length_prefix(std::span<const std::uint8_t> bytes);

// True when cmf and flg, a record's first two stream bytes, are a zlib
// header as RFC 1950 has it: deflate with a window of at most 32 KiB, and
// the check bits right. (One that asks for a preset dictionary is a
// header too, of a stream no container can inflate.)
bool zlib_header_valid(std::uint8_t cmf, std::uint8_t flg);

// Writes value's shortest prefix into prefix and returns its size (1 to 5).
std::size_t encode_length_prefix(std::uint32_t value,
                                 std::array<std::uint8_t, kMaxPrefixSize>& prefix);

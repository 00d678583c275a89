// Writing containers that the converter turns back into their source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "container_format.h"

inline constexpr std::size_t kMaxStoredName = kFileNameField - 1;  // 31
inline constexpr std::size_t kMaxNote = kNoteField - 1;            // 55

// A source chunk framed as a record: how many source bytes it holds and how
// many bytes of the record buffer it fills.
struct PackedRecord {
    std::size_t source_bytes;
    std::size_t record_bytes;
};

// Compresses the longest leading part of source, at most 4096 bytes, whose
// record (shortest length prefix, then a zlib stream at level) fits the
// 4096-byte read window, and writes the record into record. Takes at least
// one byte when source is not empty; a chunk of 4096 - 13 bytes always fits,
// since a stored block adds 11 bytes and the prefix 2. The same input gives
// the same bytes.
PackedRecord pack_record(std::span<const std::uint8_t> source, int level,
                         std::span<std::uint8_t, kWindowSize> record);

// Writes a header: name and note (at most 31 and 55 bytes) each followed by
// zero bytes to the end of its field, then record_count.
void write_header(std::span<std::uint8_t, kHeaderSize> out,
                  std::string_view name, std::string_view note,
                  std::uint32_t record_count);

// Writes a table entry: record_offset, then 12 zero bytes.
void write_entry(std::span<std::uint8_t, kEntrySize> out, std::uint32_t offset);

// Reading one record the way the converter does: one seek, one read of the
// 4096-byte window, one uncompress into the 4096-byte block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "container_format.h"

// What reading a record found. The converter appends inflated bytes of the
// block; the checker also looks at the rest.
struct RecordRead {
    std::size_t bytes_read;     // into the window; 0 when the offset was not read
    LengthPrefix prefix;        // size 0 when the bytes read hold no valid prefix
    std::size_t source_length;  // bytes after the prefix handed to uncompress
    int result;                 // uncompress's result code, Z_OK when not called
    std::size_t inflated;       // bytes left in the block, at most 4096
};

// Reads the record at offset of a container of container_size bytes into
// window and inflates it into block. An offset at or past the end of the
// file or at 2^31 or above is not read, and a record without a valid prefix
// is not inflated: both give 0 inflated bytes. uncompress is never handed a
// byte beyond those read into the window: an overstated packed_length is cut
// to them.
RecordRead read_record(std::FILE* container, std::uint64_t container_size,
                       std::uint32_t offset,
                       std::span<std::uint8_t, kWindowSize> window,
                       std::span<std::uint8_t, kBlockSize> block);

// The number of whole entries of a table of record_count entries that a
// container of container_size bytes can hold after its header.
std::size_t entries_supplied(std::uint32_t record_count,
                             std::uint64_t container_size);

// Reserves the record table and reads it from where the container stands,
// straight after the header: at most record_count entries, never more than
// the file can hold. Stores in *entries_read the number of whole entries
// read. Returns the table, to be released with free; null, with 0 entries,
// when it cannot be reserved.
std::uint8_t* read_table(std::FILE* container, std::uint32_t record_count,
                         std::uint64_t container_size, std::size_t* entries_read);

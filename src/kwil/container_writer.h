// Writing containers that the converter turns back into their source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <zlib.h>

#include "kwil/container_format.h"

inline constexpr std::size_t kMaxStoredName = kFileNameField - 1;  // 31
inline constexpr std::size_t kMaxNote = kNoteField - 1;            // 55

// The compressor of one of a pack's threads. Its deflate state is set up
// once and reset for each chunk: setting one up costs some 270 KiB of
// allocation, more than compressing a chunk. Not to be copied
// once started: zlib's state points back at the z_stream.
struct RecordPacker {
    z_stream stream;
    int level;     // 0 to 9; at 0 every chunk is stored and zlib is not used
    bool started;  // deflateInit2 was called: deflateEnd is due
    bool fresh;    // no chunk packed yet: the state is as deflateInit2 left it
};

// Sets packer up for level. Returns zlib's result: Z_OK, or Z_MEM_ERROR when
// it cannot reserve its state; packer_end is due either way.
int packer_start(RecordPacker& packer, int level);

// Releases packer's deflate state, if any.
void packer_end(RecordPacker& packer);

// The source bytes of every record but a source's last: the largest chunk
// whose stored form always fits the window (one stored block adds 11 bytes,
// the zlib header, the block header and the Adler-32, and the prefix 2).
// Every chunk, compressed or stored, is then one record, so a source of N
// bytes is ceil(N / kChunkSize) records, known from its size alone.
inline constexpr std::size_t kChunkSize = kWindowSize - 13;  // 4083

// The records a source of size bytes is packed into.
constexpr std::uint64_t chunk_count(std::uint64_t size)
{
    return size / kChunkSize + (size % kChunkSize != 0 ? 1 : 0);
}

// A source chunk framed as a record: how many source bytes it holds and how
// many bytes of the record buffer it fills. error is Z_OK, or the zlib
// result that stopped the packing; the record is then not to be used.
struct PackedRecord {
    std::size_t source_bytes;
    std::size_t record_bytes;
    int error;
};

// Frames the first min(kChunkSize, size) bytes of source as a record
// (shortest length prefix, then one zlib stream) in record, compressed at
// the packer's level when that record fits the 4096-byte window. When it
// does not (zlib does not promise it always does), or at level 0, the
// record holds the same bytes in one stored block, built here, so that a
// chunk that does not compress is compressed only once. Takes at least one
// byte when source is not empty. The same input gives the same bytes.
PackedRecord pack_record(RecordPacker& packer, std::span<const std::uint8_t> source,
                         std::span<std::uint8_t, kWindowSize> record);

// What any record packed at a level holds and takes at the least and most:
// a record holds at most kChunkSize source bytes; at level 0 one that holds
// that many fills a whole window, and at other levels, however well they
// compress, it takes at least a one-byte prefix, the two-byte zlib header,
// a byte of deflate data and the four-byte Adler-32.
struct RecordBounds {
    std::size_t most_source;  // source bytes in one record
    std::size_t least_bytes;  // bytes of a record that holds most_source
};
RecordBounds record_bounds(int level);

// The records written so far to a container being built.
struct RecordsSoFar {
    std::uint64_t count;       // entry 0 not included
    std::uint64_t bytes;       // all of them together
    std::uint64_t last_bytes;  // the last one
};

// True while a container can still keep every record's offset below 2^31:
// with the records so far, and at least as many more as source_left bytes
// of source need, each at least bounds.least_bytes (the last of them
// excepted). The table's own size counts: it grows by an entry for every
// record and comes before them all. False means the pack can stop now; it
// can never be false for a container that would fit.
bool container_can_hold(const RecordsSoFar& so_far, std::uint64_t source_left,
                        RecordBounds bounds);

// True when name and note fit their fields: at most kMaxStoredName and
// kMaxNote bytes, a zero byte after each.
bool header_fields_fit(std::string_view name, std::string_view note);

// Writes a header: name and note each followed by zero bytes to the end of
// its field, then record_count. Returns false, having written nothing, when
// they do not fit their fields: a field is never cut short.
[[nodiscard]] bool write_header(std::span<std::uint8_t, kHeaderSize> header,
                                std::string_view name, std::string_view note,
                                std::uint32_t record_count);

// Writes a table entry: record_offset, then 12 zero bytes.
void write_entry(std::span<std::uint8_t, kEntrySize> entry, std::uint32_t offset);

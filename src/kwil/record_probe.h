// Recovery's reading of records: what the bytes at an offset are when a
// container's table cannot be trusted to say. The cheap test of whether an
// offset can begin a record at all, and what check's reading of a record
// there makes of it, on one thread or on many for a list of offsets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kwil/record_pipeline.h"
#include "kwil/record_reader.h"

// The smallest record: a one-byte prefix, then the smallest zlib stream
// (its header, a final block of fixed codes that holds only its end, two
// bytes, and the Adler-32).
inline constexpr std::uint32_t kSmallestStream = 8;
inline constexpr std::uint32_t kSmallestRecord = 1 + kSmallestStream;

// What a record at an offset is.
enum class Found {
    none,    // no prefix that ends in the window, or no zlib header after it,
             // or a stream that runs past the window or the file
    headed,  // a prefix and a zlib header, but a stream that is not whole
             // (damaged, or overlong): a record, as check sees one
    intact,  // a stream that inflates whole, its Adler-32 checked, within the block
};

struct ProbedRecord {
    Found found;
    std::uint32_t bytes;     // the prefix and its packed length: where a record
                             // after it would begin; 0 for none
    std::uint32_t inflated;  // what the converter's reading adds for it
    bool exact;              // intact, and the stream ends where its packed length
                             // does, as every record pack writes
    std::uint32_t consumed;  // the stream's bytes inflate took before it ended or
                             // stopped: the work the reading cost
};

// What check's reading of a record, checked, read into window, is for
// recovery. Not for read_error and no_memory.
ProbedRecord probed_of(const CheckedRecord& checked, std::span<const std::uint8_t> window);

// Whether bytes, the container's from an offset on (a window's worth, or
// what the file holds of it), can begin a record at all, before anything is
// inflated: a length prefix that ends, a packed length whose stream ends
// within both the window and bytes, and a zlib header at the stream's start
// (zlib_header_valid). Stores the record's bytes, prefix and stream, in
// *record_bytes.
bool may_begin_record(std::span<const std::uint8_t> bytes, std::uint32_t* record_bytes);

// may_begin_record, but for a stream that may run past bytes (the file's
// end): a length prefix that ends, a packed length whose record fits the
// window, and a zlib header at the stream's start. Stores where the record
// would end, from bytes' start, in *record_bytes.
bool begins_headed(std::span<const std::uint8_t> bytes, std::uint32_t* record_bytes);

// A thread's areas for reading records as check does, its inflater set up
// on first use, and the record it read last: a table whose entries were
// zeroed points at one offset many times over.
struct ProbeArea {
    std::array<std::uint8_t, kWindowSize> window;
    std::array<std::uint8_t, kBlockSize + 1> block_and_spare;
    LazyInflater lazy;
    bool remembers;
    std::uint32_t last_offset;
    ProbedRecord last;
};

// Releases what probing set up in area.
void probe_area_end(ProbeArea& area);

// Reads the record at offset of container as check does, in area, unless
// it is the one area read last. Returns false when the read fails or zlib's
// state cannot be had, with the errno value in *error (ENOMEM for zlib's
// state).
bool probe_at(const ContainerSource& container, std::uint32_t offset, ProbeArea& area,
              ProbedRecord* probed, int* error);

// Told of each record probed, in the order fed: its index and offset as the
// feed gave them; false stops the run.
struct ProbeTake {
    bool (*take)(void* context, std::size_t index, std::uint32_t offset,
                 const ProbedRecord& probed);
    void* context;
};

// Probes every entry that feed hands out, on threads threads when there
// are enough of them, own being the calling thread's areas, and hands each
// to take in the order fed. Returns false when a read of a record or of the
// feed fails, or zlib's state cannot be had, with the errno value in
// *error; the records before it were taken.
bool probe_fed(const ContainerSource& container, const EntryFeed& feed, unsigned threads,
               const ProbeTake& take, ProbeArea& own, int* error);

// Reading a container the way the converter does: the record table in
// pieces of bounded size, and each record through one positional read of
// the 4096-byte window and one uncompress into the 4096-byte block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include <zlib.h>

#include "kwil/container_format.h"

// Why a record contributes what it does. Every limit of the format that a
// record can break is named here, and only here: the converter appends the
// inflated bytes whatever limit the record breaks (read_error and no_memory
// end its run instead), the checker turns the status into words.
enum class RecordStatus {
    complete,            // the stream inflated whole, within the block
    overlong,            // the block filled before the stream ended: its first 4096 bytes
    damaged,             // zlib refused the stream: what it inflated before it stopped
    offset_past_end,     // offset at or past the end of the file: not read
    offset_past_limit,   // offset at 2^31 or above: not read
    prefix_unended,      // the file ends before the prefix does: nothing inflated
    prefix_too_long,     // no end flag within five bytes: nothing inflated
    prefix_past_bit_31,  // a fifth group of 16 or more: nothing inflated
    stream_past_window,  // packed_length runs past the window: the bytes there inflated
    stream_past_file,    // packed_length runs past the file: the bytes there inflated
    read_error,          // the read failed: nothing inflated, nothing to be trusted
    no_memory,           // zlib could not reserve its state: the record is lost
};

// Where a container's bytes come from: an open file, read by position, or
// bytes held in memory (the fuzzers, the tests). size is what the file held
// when it was opened: nothing at or past it is ever read.
struct ContainerSource {
    std::FILE* file;                      // null for bytes in memory
    std::span<const std::uint8_t> bytes;  // when file is null
    std::uint64_t size;
};

ContainerSource file_source(std::FILE* file, std::uint64_t size);
ContainerSource memory_source(std::span<const std::uint8_t> bytes);

// Reads up to count bytes at offset of container into buffer, never past
// its size, as read_at does for a file; *got says how many. Returns false
// when a read of the file fails (errno says why).
bool read_container_at(const ContainerSource& container, std::uint64_t offset, void* buffer,
                       std::size_t count, std::size_t* got);

// What reading a record found.
struct RecordRead {
    RecordStatus status;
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
// to them. A failed read gives read_error and 0 inflated bytes; a failed
// allocation inside zlib gives no_memory. Both end a run: the record's
// bytes cannot be had.
RecordRead read_record(const ContainerSource& container, std::uint32_t offset,
                       std::span<std::uint8_t, kWindowSize> window,
                       std::span<std::uint8_t, kBlockSize> block);

// kwiltool check's reading of a record: the same reading as read_record,
// the same limits and the same inflated size, but one inflate with a
// z_stream kept for the whole run, into block_and_spare, the block and one
// byte more, which tells a stream of exactly 4096 bytes from one that yields
// more, and zlib's own words for a damaged stream. The converter keeps its
// plain uncompress into the block.
struct RecordInflater {
    z_stream stream;
    bool started;  // inflateInit was called: inflateEnd is due. Not to be
                   // copied once started: zlib's state points back at it.
};

// Sets inflater up. Returns zlib's result: Z_OK, or Z_MEM_ERROR; inflater_end
// is due either way.
int inflater_start(RecordInflater& inflater);
void inflater_end(RecordInflater& inflater);

// An inflater set up on its first use, as each thread's area holds one: a
// thread that is handed no record never reserves zlib's state. Zeroed, it
// is not yet set up.
struct LazyInflater {
    RecordInflater inflater;
    bool tried;
    int start_result;
};

// Sets lazy's inflater up on the first call; zlib's result of that, then
// and on every call after.
int lazy_inflater_ready(LazyInflater& lazy);

// Releases what lazy_inflater_ready set up, if anything; lazy may be set
// up again after.
void lazy_inflater_end(LazyInflater& lazy);

// Why zlib refused a stream.
enum class Damage {
    none,
    empty,             // packed_length 0: no stream at all
    cut_short,         // the stream's bytes ended before the stream did
    needs_dictionary,  // the stream asks for a preset dictionary
    data_error,        // zlib found the stream invalid; zlib_message says how
    zlib_error,        // zlib failed otherwise; zlib_message says how
};

struct CheckedRecord {
    RecordRead read;           // status and sizes as read_record gives them
    Damage damage;             // when read.status is damaged, why
    const char* zlib_message;  // zlib's words for data_error and zlib_error
    std::size_t unused;        // the stream's bytes that inflate did not take:
                               // after its end, or after where it stopped
};

// Reads and inflates the record at offset as read_record does, through
// inflater. read.status names the same limits as read_record's; of the
// stream itself, overlong means that it yields more than 4096 bytes, which
// the spare byte of block_and_spare tells exactly. read.inflated is what
// read_record's would be.
CheckedRecord check_record(const ContainerSource& container, std::uint32_t offset,
                           std::span<std::uint8_t, kWindowSize> window,
                           std::span<std::uint8_t, kBlockSize + 1> block_and_spare,
                           RecordInflater& inflater);

// The number of whole entries of a table of record_count entries that a
// container of container_size bytes can hold after its header.
std::size_t entries_supplied(std::uint32_t record_count,
                             std::uint64_t container_size);

// The table is read this many entries at a time (64 KiB), whatever
// record_count claims, so that memory does not follow the file.
inline constexpr std::size_t kTablePieceEntries = 4096;
using TablePiece = std::span<std::uint8_t, kTablePieceEntries * kEntrySize>;

// Walks the record table from entry 1 on, a piece at a time. entries is the
// number of whole entries the file holds (entries_supplied); next is the
// index of the entry that table_next hands out next.
struct TableCursor {
    ContainerSource container;
    std::size_t entries;
    std::size_t next;
    std::size_t piece_first;  // index of the piece's first entry
    std::size_t piece_count;  // whole entries in the piece
};

TableCursor table_start(const ContainerSource& container, std::uint32_t record_count);

enum class TableStep { entry, end, read_error };

// Hands out the next entry's index and record_offset, reading the next piece
// into piece when the last one is used up. Returns end after the last entry
// that the file holds (also when the file turns out shorter than it was, in
// which case the entries it no longer holds are not used), read_error when a
// read fails.
TableStep table_next(TableCursor& cursor, TablePiece piece, std::size_t* index,
                     std::uint32_t* offset);

// Sets cursor back to hand out entry index next (one it handed out
// before), its piece read again.
void table_rewind(TableCursor& cursor, std::size_t index);

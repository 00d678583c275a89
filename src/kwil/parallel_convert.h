// Converting a container's records on several threads, written in table
// order: the same bytes, lines and failures as the loop on one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "kwil/convert.h"
#include "kwil/record_reader.h"

// Below this many entries a run starts no thread: starting them would cost
// more than the records take.
inline constexpr std::size_t kParallelEntries = 512;

// The ring of records read side by side, for the converter and the checker
// alike: slots per thread, enough that a thread rarely waits for the
// writer, few enough that 16 threads hold 4 MiB; and records a thread
// takes at a time, each being little work.
inline constexpr std::size_t kRecordSlotsPerThread = 64;
inline constexpr std::size_t kRecordsPerClaim = 16;

// Converts every entry from 1 on of the table that cursor walks, in table
// order, appending each record's inflated bytes to output, on threads
// threads (at least 2), this one included: records are read and inflated
// side by side into a ring of blocks and written in order, so memory is
// bounded by the ring whatever the container. Each record is read as
// read_record reads it. Stops at the first failure in table order: what
// came before it is written, nothing after it. piece is the table's work
// area. When the ring or the other threads cannot be had it converts
// nothing and leaves *started false: the caller then converts on this
// thread alone. When a record's zlib state cannot be had even on this
// thread, the threads and their ring may be what took its memory: the
// records before it are written, the threads end, and *resume_at (else 0)
// is its entry, from which the caller goes on alone, in the memory one
// thread needs. watch, when not null, is told of each record written.
Outcome convert_records_on_threads(const ContainerSource& container, TableCursor& cursor,
                                   TablePiece piece, unsigned threads, std::FILE* output,
                                   const RecordWatch* watch, bool* started,
                                   std::size_t* resume_at);

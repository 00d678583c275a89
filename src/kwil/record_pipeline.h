// A container's records read in table order, on one thread or many, and
// taken in that order: a reader step (the converter's inflating, check's
// judging) and a writer step over the ordered pool, with the tuning of both
// in one place. The converter and check run their records through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kwil/ordered_pool.h"
#include "kwil/record_reader.h"

// Up to this many table entries (entry 0 among them) a run starts no
// thread: starting them would cost more than the records take.
inline constexpr std::size_t kParallelEntries = 512;

// The ring of records read side by side: slots per thread, enough that a
// thread rarely waits for the writer, few enough that 16 threads hold
// 4 MiB; and records a thread takes at a time, each being little work.
inline constexpr std::size_t kRecordSlotsPerThread = 64;
inline constexpr std::size_t kRecordsPerClaim = 16;

// The start of every record's job, filled by the pipeline before the
// reader step sees the job: the entry's index and record_offset, and
// whether the reader step lacked memory for it.
struct RecordEntry {
    std::size_t index;
    std::uint32_t offset;
    bool lacked_memory;
};

// The steps a run of records goes through, with the context they share. A
// job is job_size bytes, a struct whose first member is its RecordEntry.
struct RecordSteps {
    void* context;
    std::size_t job_size;
    // Each thread's own area, reserved once per thread and zeroed, so that
    // read can set it up on first use.
    std::size_t area_size;
    // The reader step: reads the record at the job's entry into the job,
    // in area. Called on any thread, in any order. Returns false when the
    // job lacked memory (the job then says so to take).
    bool (*read)(void* context, void* job, void* area);
    // The writer step: takes count jobs (at least one, at most
    // kTakenAtOnce), in table order; false stops the run. Called on the
    // calling thread.
    bool (*take)(void* context, void* const* jobs, std::size_t count);
    // Told, on the calling thread once the run is over, that a read of the
    // table failed, and why (an errno value): no entry after it was read,
    // those before were taken. Not told when take stopped the run first.
    void (*table_failed)(void* context, int error);
    // Releases what read set up in an area the pipeline reserved; may be
    // null.
    void (*finish_area)(void* context, void* area);
};

// Where a run's entries come from: the table, or any list of records in
// the order they are to be taken (recovery's). next hands out the next
// entry's index and offset, as table_next does; rewind sets the feed back
// to hand out entry index next, one it handed out before. Indices start at
// 1, as the table's do. entries is how many it hands out at most, which
// decides whether threads pay.
struct EntryFeed {
    void* context;
    TableStep (*next)(void* context, std::size_t* index, std::uint32_t* offset);
    void (*rewind)(void* context, std::size_t index);
    std::size_t entries;
};

// Runs every entry that feed hands out through steps, as run_record_pipeline
// below runs the table's.
void run_fed_pipeline(const RecordSteps& steps, const EntryFeed& feed, unsigned threads,
                      void* own_job, void* own_area);

// The table as a feed: the entries cursor hands out, read into piece; it
// must outlive the feed.
struct TableFeed {
    TableCursor* cursor;
    TablePiece piece;
};
EntryFeed table_feed(TableFeed& table);

// Runs every entry that cursor hands out, reading the table into piece,
// through steps in table order, until the table ends or fails or take
// stops the run: on threads threads (the calling one included) when the
// table has more than kParallelEntries entries, else, or when the threads
// or their ring cannot be had, on this thread alone in own_job and
// own_area, which the caller reserved and set up, and finishes. On
// threads, a worker that lacks memory for a record leaves it to the
// others; when the calling thread lacks it too, the threads and their ring
// may be what took it: the records before it are taken, the threads end,
// and the run goes on alone from that record, where take then sees a job
// that lacked memory. Reserves nothing for a run on one thread.
void run_record_pipeline(const RecordSteps& steps, TableCursor& cursor, TablePiece piece,
                         unsigned threads, void* own_job, void* own_area);

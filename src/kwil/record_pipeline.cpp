#include "kwil/record_pipeline.h"

#include "kwil/ordered_pool.h"
#include "platform/files.h"

namespace {

// What the pool's steps share: the caller's steps, the feed of entries, and
// where a run on threads gives way to one alone.
struct Pipeline {
    const RecordSteps* steps;
    const EntryFeed* feed;
    bool pooled;            // on threads: a job that lacked memory stops the pool
    std::size_t resume_at;  // the entry whose memory the pool took; 0: none (feeds
                            // number their entries from 1, as the table does)
    // Why the table could not be read, 0: it could. Told to the caller at
    // the run's end, not where make found it: make reads ahead of take, and
    // a run that goes on alone reads those entries again.
    int table_error;
    bool taken_all;  // take never stopped the run
};

RecordEntry& entry_of(void* job)
{
    return *static_cast<RecordEntry*>(job);
}

bool make_entry(void* context, void* job)
{
    auto* run = static_cast<Pipeline*>(context);
    RecordEntry& entry = entry_of(job);
    TableStep step = run->feed->next(run->feed->context, &entry.index, &entry.offset);
    if (step == TableStep::read_error)
        run->table_error = failed_errno();
    return step == TableStep::entry;
}

bool read_entry(void* context, void* job, void* area)
{
    auto* run = static_cast<Pipeline*>(context);
    entry_of(job).lacked_memory = !run->steps->read(run->steps->context, job, area);
    return !entry_of(job).lacked_memory;
}

void finish_area(void* context, void* area)
{
    auto* run = static_cast<Pipeline*>(context);
    run->steps->finish_area(run->steps->context, area);
}

// Takes the jobs before the first that lacked memory even on the calling
// thread, when on threads; that one ends the pool, to be read again alone.
bool take_entries(void* context, void* const* jobs, std::size_t count)
{
    auto* run = static_cast<Pipeline*>(context);
    std::size_t usable = 0;
    while (usable < count && !(run->pooled && entry_of(jobs[usable]).lacked_memory))
        ++usable;
    if (usable > 0 && !run->steps->take(run->steps->context, jobs, usable)) {
        run->taken_all = false;
        return false;
    }
    if (usable == count)
        return true;
    run->resume_at = entry_of(jobs[usable]).index;
    return false;
}

TableStep next_in_table(void* context, std::size_t* index, std::uint32_t* offset)
{
    auto* table = static_cast<TableFeed*>(context);
    return table_next(*table->cursor, table->piece, index, offset);
}

void rewind_table(void* context, std::size_t index)
{
    table_rewind(*static_cast<TableFeed*>(context)->cursor, index);
}

} // namespace

void run_fed_pipeline(const RecordSteps& steps, const EntryFeed& feed, unsigned threads,
                      void* own_job, void* own_area)
{
    Pipeline run{&steps, &feed, true, 0, 0, true};
    PoolSteps pool{&run, steps.job_size, make_entry, read_entry, take_entries, steps.area_size,
                   steps.finish_area != nullptr ? finish_area : nullptr, kRecordsPerClaim};
    bool pooled = threads > 1 && feed.entries > kParallelEntries &&
                  run_in_order(pool, threads, kRecordSlotsPerThread);
    run.pooled = false;
    if (!pooled || run.resume_at != 0) {
        if (pooled) {
            feed.rewind(feed.context, run.resume_at);
            run.table_error = 0;
        }
        run_one_by_one_with(pool, own_job, own_area);
    }
    if (run.table_error != 0 && run.taken_all)
        steps.table_failed(steps.context, run.table_error);
}

EntryFeed table_feed(TableFeed& table)
{
    return {&table, next_in_table, rewind_table, table.cursor->entries};
}

void run_record_pipeline(const RecordSteps& steps, TableCursor& cursor, TablePiece piece,
                         unsigned threads, void* own_job, void* own_area)
{
    TableFeed table{&cursor, piece};
    run_fed_pipeline(steps, table_feed(table), threads, own_job, own_area);
}

/*
 * Runs a table's records through the ordered pool: make_job takes the next entry from the cursor,
 * inflate_job reads and inflates it into its slot on any thread, and write_jobs hands finished
 * slots to take_records in table order. The shared Conversion needs no lock of its own, because
 * the steps that change it, making and writing, stay on the calling thread; inflating only reads
 * its container pointer and writes to its own slot and area.
 */
#include "kwil/parallel_convert.h"

#include <array>
#include <cstdlib>

#include "kwil/ordered_pool.h"

namespace {

struct RecordJob {
    std::size_t index;
    std::uint32_t offset;
    RecordStatus status;
    std::size_t inflated;
    std::array<std::uint8_t, kBlockSize> block;
};

// On the heap with its room for the records taken at once: the calling
// thread's stack may be small.
struct Conversion {
    const ContainerSource* container;
    TableCursor* cursor;
    TablePiece piece;
    std::FILE* output;
    const RecordWatch* watch;
    Outcome outcome;
    bool table_failed;
    std::size_t resume_at;  // the entry whose memory could not be had; 0: none
    std::array<TakenRecord, kTakenAtOnce> records;
    std::array<ByteSpan, kTakenAtOnce> spans;
};

bool make_job(void* context, void* slot)
{
    auto* run = static_cast<Conversion*>(context);
    std::size_t index = 0;
    std::uint32_t offset = 0;
    TableStep step = table_next(*run->cursor, run->piece, &index, &offset);
    // A read error and the table's end both return false below, so this flag tells them apart once
    // the jobs already made are dealt with.
    if (step == TableStep::read_error)
        run->table_failed = true;
    if (step != TableStep::entry)
        return false;
    static_cast<RecordJob*>(slot)->index = index;
    static_cast<RecordJob*>(slot)->offset = offset;
    return true;
}

bool inflate_job(void* context, void* slot, void* thread_area)
{
    auto* run = static_cast<Conversion*>(context);
    auto* job = static_cast<RecordJob*>(slot);
    auto* window = static_cast<std::array<std::uint8_t, kWindowSize>*>(thread_area);
    RecordRead read = read_record(*run->container, job->offset, *window, job->block);
    job->status = read.status;
    job->inflated = read.inflated;
    // False for lack of memory alone: a worker then hands the job back, and the calling thread
    // runs it again, overwriting the status. Other failures count as done and reach write_jobs in
    // the slot's status.
    return read.status != RecordStatus::no_memory;
}

// Writes the records of a run of jobs in one call where they are many: the
// bytes go from the ring to the output without another copy.
bool write_jobs(void* context, void* const* slots, std::size_t count)
{
    auto* run = static_cast<Conversion*>(context);
    for (std::size_t i = 0; i < count; ++i) {
        auto* job = static_cast<RecordJob*>(slots[i]);
        // The span points into the slot, which is reused once the job counts as taken, so it must
        // not be kept after this step returns.
        run->records[i] = {job->index, job->offset, job->status,
                           std::span(job->block.data(), job->inflated)};
    }
    run->outcome = take_records(run->records.data(), count, run->output, run->watch,
                                run->spans.data());
    if (run->outcome == Outcome::no_memory) {
        std::size_t lacking = 0;
        // The search has no bound: it relies on no_memory coming back only when a record here has
        // that status. If the second of three has it, lacking ends at 1 and resume_at is that
        // record's index.
        while (run->records[lacking].status != RecordStatus::no_memory)
            ++lacking;
        run->resume_at = run->records[lacking].index;
        run->outcome = Outcome::converted;
        return false;
    }
    return run->outcome == Outcome::converted;
}

bool write_job(void* context, void* slot)
{
    return write_jobs(context, &slot, 1);
}

} // namespace

Outcome convert_records_on_threads(const ContainerSource& container, TableCursor& cursor,
                                   TablePiece piece, unsigned threads, std::FILE* output,
                                   const RecordWatch* watch, bool* started,
                                   std::size_t* resume_at)
{
    auto* run = static_cast<Conversion*>(std::malloc(sizeof(Conversion)));
    *started = false;
    // The cursor has not moved yet, so no entry is lost to the caller.
    if (run == nullptr)
        return Outcome::no_memory;
    *run = {&container, &cursor, piece, output, watch, Outcome::converted, false, 0, {}, {}};
    PoolSteps steps{run, sizeof(RecordJob), make_job, inflate_job, write_job,
                    sizeof(std::array<std::uint8_t, kWindowSize>), nullptr, kRecordsPerClaim,
                    write_jobs};
    *started = run_in_order(steps, threads, kRecordSlotsPerThread);
    // A failed read of the table ends it: the entries before are written.
    if (run->outcome == Outcome::converted && run->table_failed)
        run->outcome = Outcome::read_failed;
    Outcome outcome = run->outcome;
    *resume_at = run->resume_at;
    std::free(run);
    return outcome;
}

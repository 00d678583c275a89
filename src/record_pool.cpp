#include "record_pool.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <pthread.h>

namespace {

// Blocks in the ring per thread: enough that a thread rarely waits for the
// writer, few enough that 16 threads hold 4 MiB.
constexpr std::size_t kSlotsPerThread = 64;
// Entries a thread takes at a time, and so the ring's share that must be
// free before the table's reader places more: each hand-over through the
// lock then moves many records, not one.
constexpr std::size_t kClaim = 16;
// A worker needs little stack: its window and zlib's frames.
constexpr std::size_t kWorkerStack = 256 * 1024;

struct Slot {
    std::uint32_t offset;
    RecordStatus status;
    std::size_t inflated;
    std::uint64_t done;  // the entry's sequence number plus one, once inflated
    std::array<std::uint8_t, kBlockSize> block;
};

// What the writer and the workers share, guarded by lock. Entries are
// numbered in table order from 0: the writer has placed the offsets of the
// first `filled`, workers have taken the first `claimed`, and the writer has
// written the first `written`. Slot s holds entry s, s + slot_count, ...,
// so an entry may be placed only when the one slot_count before it is
// written.
struct Pool {
    pthread_mutex_t lock;
    pthread_cond_t work;       // workers wait here for an entry to take, or stop
    pthread_cond_t finished;   // the writer waits here for the entry it writes next
    const ContainerSource* container;
    Slot* slots;
    std::size_t slot_count;
    std::uint64_t filled;
    std::uint64_t claimed;
    std::uint64_t written;
    bool stop;
};

// Takes up to kClaim placed entries and inflates them into their slots.
// Called with the lock held and an entry to take; holds it again on return.
void inflate_next(Pool& pool, std::span<std::uint8_t, kWindowSize> window)
{
    std::uint64_t first = pool.claimed;
    std::uint64_t end = std::min<std::uint64_t>(pool.filled, first + kClaim);
    pool.claimed = end;
    // The offsets are read under the lock: the table's reader places them.
    std::array<std::uint32_t, kClaim> offsets;
    for (std::uint64_t entry = first; entry < end; ++entry)
        offsets[entry - first] = pool.slots[entry % pool.slot_count].offset;
    pthread_mutex_unlock(&pool.lock);

    std::array<RecordRead, kClaim> reads;
    for (std::uint64_t entry = first; entry < end; ++entry)
        reads[entry - first] = read_record(*pool.container, offsets[entry - first], window,
                                           pool.slots[entry % pool.slot_count].block);

    pthread_mutex_lock(&pool.lock);
    for (std::uint64_t entry = first; entry < end; ++entry) {
        Slot& slot = pool.slots[entry % pool.slot_count];
        slot.status = reads[entry - first].status;
        slot.inflated = reads[entry - first].inflated;
        slot.done = entry + 1;
    }
    if (first <= pool.written && pool.written < end)
        pthread_cond_signal(&pool.finished);
}

void* work(void* argument)
{
    auto* pool = static_cast<Pool*>(argument);
    std::array<std::uint8_t, kWindowSize> window;
    pthread_mutex_lock(&pool->lock);
    while (true) {
        while (!pool->stop && pool->claimed == pool->filled)
            pthread_cond_wait(&pool->work, &pool->lock);
        if (pool->stop)
            break;
        inflate_next(*pool, window);
    }
    pthread_mutex_unlock(&pool->lock);
    return nullptr;
}

// Places the offsets of further entries in free slots, reading the table
// as needed; sets *table_end after its last entry, and *table_failed too
// when a read of it failed. Called with the lock held; releases it while
// the table is read.
void fill(Pool& pool, TableCursor& cursor, TablePiece piece, bool* table_end,
          bool* table_failed)
{
    // Place entries only into at least half the ring at once: placing one
    // whenever one is written would wake every idle thread for each record.
    if (pool.slot_count - (pool.filled - pool.written) < pool.slot_count / 2)
        return;
    bool placed = false;
    while (!*table_end && pool.filled < pool.written + pool.slot_count) {
        std::size_t index = 0;
        std::uint32_t offset = 0;
        // Only this thread moves the cursor or places offsets.
        pthread_mutex_unlock(&pool.lock);
        TableStep step = table_next(cursor, piece, &index, &offset);
        pthread_mutex_lock(&pool.lock);
        if (step != TableStep::entry) {
            *table_end = true;
            *table_failed = step == TableStep::read_error;
            break;
        }
        pool.slots[pool.filled % pool.slot_count].offset = offset;
        ++pool.filled;
        placed = true;
    }
    if (placed)
        pthread_cond_broadcast(&pool.work);
}

} // namespace

Outcome convert_records_on_threads(const ContainerSource& container, TableCursor& cursor,
                                   TablePiece piece, std::span<std::uint8_t, kWindowSize> window,
                                   unsigned threads, std::FILE* output, bool* started)
{
    *started = false;
    std::size_t slot_count = kSlotsPerThread * threads;
    // This thread is one of them: it reads the table, inflates and writes.
    threads -= 1;
    auto* slots = static_cast<Slot*>(std::malloc(slot_count * sizeof(Slot)));
    auto* workers = static_cast<pthread_t*>(std::malloc((threads + 1) * sizeof(pthread_t)));
    if (slots == nullptr || workers == nullptr) {
        std::free(slots);
        std::free(workers);
        return Outcome::no_memory;
    }
    for (std::size_t i = 0; i < slot_count; ++i)
        slots[i].done = 0;
    Pool pool{PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER,
              &container, slots, slot_count, 0, 0, 0, false};

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWorkerStack);
    unsigned running = 0;
    while (running < threads &&
           pthread_create(&workers[running], &attributes, work, &pool) == 0)
        ++running;
    pthread_attr_destroy(&attributes);
    Outcome outcome = Outcome::converted;
    if (running == 0) {
        outcome = Outcome::no_memory;
    } else {
        *started = true;
        bool table_end = false, table_failed = false;
        pthread_mutex_lock(&pool.lock);
        while (true) {
            fill(pool, cursor, piece, &table_end, &table_failed);
            if (pool.written == pool.filled) {
                if (table_end)
                    break;
                continue;
            }
            // While the next block to write is not ready, this thread
            // inflates too: the run uses no more threads than processors.
            Slot& slot = pool.slots[pool.written % pool.slot_count];
            while (slot.done != pool.written + 1) {
                if (pool.claimed < pool.filled)
                    inflate_next(pool, window);
                else
                    pthread_cond_wait(&pool.finished, &pool.lock);
            }
            pthread_mutex_unlock(&pool.lock);
            // The block is this thread's until written counts it: no worker
            // takes the slot's next entry before then.
            if (slot.status == RecordStatus::read_error)
                outcome = Outcome::read_failed;
            else if (slot.status == RecordStatus::no_memory)
                outcome = Outcome::no_memory;
            else if (slot.inflated > 0 &&
                     std::fwrite(slot.block.data(), 1, slot.inflated, output) != slot.inflated)
                outcome = Outcome::write_failed;
            pthread_mutex_lock(&pool.lock);
            if (outcome != Outcome::converted)
                break;
            ++pool.written;
        }
        if (outcome == Outcome::converted && table_failed)
            outcome = Outcome::read_failed;
        pool.stop = true;
        pthread_cond_broadcast(&pool.work);
        pthread_mutex_unlock(&pool.lock);
        for (unsigned i = 0; i < running; ++i)
            pthread_join(workers[i], nullptr);
    }
    pthread_mutex_destroy(&pool.lock);
    pthread_cond_destroy(&pool.work);
    pthread_cond_destroy(&pool.finished);
    std::free(workers);
    std::free(slots);
    return outcome;
}

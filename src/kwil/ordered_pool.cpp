#include "kwil/ordered_pool.h"

#include <cstdint>
#include <cstdlib>

#include <pthread.h>

#include "platform/interrupts.h"
#include "platform/process.h"

namespace {

// A worker needs little stack of its own: its area is on the heap. Given
// explicitly: a new thread would otherwise get the process's stack limit,
// which a user may have set as low as 16 KiB.
constexpr std::size_t kWorkerStack = 256 * 1024;

// In done[s]: the job was handed back to the calling thread, by a worker
// that lacked memory for it.
constexpr std::uint64_t kReturned = std::uint64_t{1} << 63;

// What the threads share, guarded by lock. Jobs are numbered from 0 in the
// order made: the first `made` are in their slots, workers have taken the
// first `claimed`, and the first `taken` are done with. Slot s holds job s,
// s + slot_count, ..., so a job can be made only once the one slot_count
// before it is taken. done[s] is the job number plus one once worked.
struct Pool {
    pthread_mutex_t lock;
    pthread_cond_t work;      // workers wait here for a job, or the stop
    pthread_cond_t finished;  // the calling thread waits here for the job it takes next
    const PoolSteps* steps;
    unsigned char* slots;
    std::uint64_t* done;
    std::uint64_t slot_count;
    std::uint64_t made;
    std::uint64_t claimed;
    std::uint64_t taken;
    bool stop;
};

void* slot_at(Pool& pool, std::uint64_t job)
{
    return pool.slots + (job % pool.slot_count) * pool.steps->slot_size;
}

// Claims up to jobs_per_claim made jobs and works them. A worker (not
// calling) that lacks memory for one hands it, and those after it in the
// batch, back to the calling thread and returns false. Called with the
// lock held and a job to claim; holds it again on return.
bool work_batch(Pool& pool, void* thread_area, bool calling)
{
    std::uint64_t first = pool.claimed;
    std::uint64_t batch = pool.steps->jobs_per_claim;
    std::uint64_t end = first + batch < pool.made ? first + batch : pool.made;
    pool.claimed = end;
    pthread_mutex_unlock(&pool.lock);
    std::uint64_t worked = first;
    while (worked < end &&
           (pool.steps->work(pool.steps->context, slot_at(pool, worked), thread_area) || calling))
        ++worked;
    pthread_mutex_lock(&pool.lock);
    for (std::uint64_t job = first; job < end; ++job)
        pool.done[job % pool.slot_count] = (job + 1) | (job < worked ? 0 : kReturned);
    if (first <= pool.taken && pool.taken < end)
        pthread_cond_signal(&pool.finished);
    return worked == end;
}

// Waits, working meanwhile, until job next is done: the calling thread
// works what workers handed back, and claims jobs itself while any are
// unclaimed. Called with the lock held; holds it again on return.
void finish_next(Pool& pool, std::uint64_t next, void* own_area)
{
    std::uint64_t& state = pool.done[next % pool.slot_count];
    while (state != next + 1) {
        if (state == ((next + 1) | kReturned)) {
            pthread_mutex_unlock(&pool.lock);
            pool.steps->work(pool.steps->context, slot_at(pool, next), own_area);
            pthread_mutex_lock(&pool.lock);
            state = next + 1;
        } else if (pool.claimed < pool.made) {
            work_batch(pool, own_area, true);
        } else {
            pthread_cond_wait(&pool.finished, &pool.lock);
        }
    }
}

void* worker(void* argument)
{
    auto* pool = static_cast<Pool*>(argument);
    void* area = std::calloc(1, pool->steps->thread_area_size);
    pthread_mutex_lock(&pool->lock);
    // Without its area a worker does nothing: the others, and the calling
    // thread, do the jobs.
    while (area != nullptr) {
        while (!pool->stop && pool->claimed == pool->made)
            pthread_cond_wait(&pool->work, &pool->lock);
        if (pool->stop || !work_batch(*pool, area, false))
            break;
    }
    pthread_mutex_unlock(&pool->lock);
    if (area != nullptr && pool->steps->finish_area != nullptr)
        pool->steps->finish_area(pool->steps->context, area);
    std::free(area);
    return nullptr;
}

// Makes jobs into free slots, as long as at least half the ring is free:
// making one whenever one is taken would wake every idle thread each time.
// Called with the lock held; releases it while make runs: only this thread
// makes jobs, and no worker sees a slot before `made` counts it.
void make_jobs(Pool& pool, bool* no_more)
{
    if (*no_more || pool.slot_count - (pool.made - pool.taken) < pool.slot_count / 2)
        return;
    std::uint64_t end = pool.taken + pool.slot_count;
    std::uint64_t job = pool.made;
    pthread_mutex_unlock(&pool.lock);
    while (job < end && pool.steps->make(pool.steps->context, slot_at(pool, job)))
        ++job;
    pthread_mutex_lock(&pool.lock);
    *no_more = job < end;
    if (job > pool.made) {
        pool.made = job;
        pthread_cond_broadcast(&pool.work);
    }
}

} // namespace

namespace {

// Starts up to count workers on pool, in stacks when the room was had,
// with interrupts held, whose mask they keep: an interrupt is taken by the
// calling thread alone, between the steps it holds together. Returns how
// many started.
unsigned start_workers(Pool& pool, pthread_t* workers, unsigned count, void* stacks)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return 0;
    if (stacks == nullptr)
        pthread_attr_setstacksize(&attributes, kWorkerStack);
    unsigned running = 0;
    hold_interrupts();
    while (running < count &&
           (stacks == nullptr ||
            pthread_attr_setstack(&attributes, stack_at(stacks, running, kWorkerStack),
                                  kWorkerStack) == 0) &&
           pthread_create(&workers[running], &attributes, worker, &pool) == 0)
        ++running;
    allow_interrupts();
    pthread_attr_destroy(&attributes);
    return running;
}

// Makes, waits for and takes every job in order, until make says there is
// no more or take stops the run. Called with the lock held; holds it again
// on return.
void take_in_order(Pool& pool, void* own_area, void** run)
{
    const PoolSteps& steps = *pool.steps;
    bool no_more = false;
    while (true) {
        make_jobs(pool, &no_more);
        if (pool.taken == pool.made) {
            if (no_more)
                return;
            continue;
        }
        // While the job to take next is not done, this thread works too.
        std::uint64_t next = pool.taken;
        finish_next(pool, next, own_area);
        // Every job done in a row from this one is taken at once.
        std::uint64_t count = 1;
        while (count < kTakenAtOnce && next + count < pool.made &&
               pool.done[(next + count) % pool.slot_count] == next + count + 1)
            ++count;
        pthread_mutex_unlock(&pool.lock);
        // The slots are this thread's until taken counts them.
        for (std::uint64_t i = 0; i < count; ++i)
            run[i] = slot_at(pool, next + i);
        bool go_on = steps.take(steps.context, run, count);
        pthread_mutex_lock(&pool.lock);
        if (!go_on)
            return;
        pool.taken += count;
    }
}

} // namespace

bool run_in_order(const PoolSteps& steps, unsigned threads, std::size_t slots_per_thread)
{
    std::uint64_t slot_count = std::uint64_t{threads} * slots_per_thread;
    if (slot_count < 2 * steps.jobs_per_claim)
        slot_count = 2 * steps.jobs_per_claim;
    auto* slots = static_cast<unsigned char*>(std::malloc(slot_count * steps.slot_size));
    auto* done = static_cast<std::uint64_t*>(std::calloc(slot_count, sizeof(std::uint64_t)));
    auto* workers = static_cast<pthread_t*>(std::malloc(threads * sizeof(pthread_t)));
    // The slots of a run taken at once, on the heap: the calling thread's
    // stack may be small.
    auto* run = static_cast<void**>(std::malloc(kTakenAtOnce * sizeof(void*)));
    void* own_area = std::calloc(1, steps.thread_area_size);
    // The workers' stacks in one piece, given back whole when they end: the
    // thread library would keep stacks of its own for threads to come, and
    // the memory a run on one thread may need after them.
    void* stacks = reserve_stacks(threads - 1, kWorkerStack);
    Pool pool{PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER,
              &steps, slots, done, slot_count, 0, 0, 0, false};
    unsigned running = 0;
    if (slots != nullptr && done != nullptr && workers != nullptr && run != nullptr &&
        own_area != nullptr)
        running = start_workers(pool, workers, threads - 1, stacks);
    if (running > 0) {
        pthread_mutex_lock(&pool.lock);
        take_in_order(pool, own_area, run);
        pool.stop = true;
        pthread_cond_broadcast(&pool.work);
        pthread_mutex_unlock(&pool.lock);
        for (unsigned i = 0; i < running; ++i)
            pthread_join(workers[i], nullptr);
    }
    pthread_mutex_destroy(&pool.lock);
    pthread_cond_destroy(&pool.work);
    pthread_cond_destroy(&pool.finished);
    if (own_area != nullptr && steps.finish_area != nullptr)
        steps.finish_area(steps.context, own_area);
    release_stacks(stacks, threads - 1, kWorkerStack);
    std::free(own_area);
    std::free(run);
    std::free(workers);
    std::free(done);
    std::free(slots);
    return running > 0;
}

void run_one_by_one_with(const PoolSteps& steps, void* slot, void* thread_area)
{
    while (steps.make(steps.context, slot)) {
        steps.work(steps.context, slot, thread_area);
        if (!steps.take(steps.context, &slot, 1))
            break;
    }
}

bool run_one_by_one_in(const PoolSteps& steps, void* slot)
{
    void* area = std::calloc(1, steps.thread_area_size);
    bool ran = slot != nullptr && area != nullptr;
    if (ran)
        run_one_by_one_with(steps, slot, area);
    if (area != nullptr && steps.finish_area != nullptr)
        steps.finish_area(steps.context, area);
    std::free(area);
    return ran;
}

bool run_one_by_one(const PoolSteps& steps)
{
    void* slot = std::malloc(steps.slot_size);
    bool ran = run_one_by_one_in(steps, slot);
    std::free(slot);
    return ran;
}

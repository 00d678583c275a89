// Work done side by side and taken in order: jobs are made one after
// another on the calling thread, transformed on any of several threads, and
// taken, again on the calling thread, in the order they were made. Memory
// is a fixed ring of job slots, whatever the number of jobs. The record
// pipeline reads records this way, the container builder deflates a
// source's segments.
#pragma once

#include <cstddef>

// The three steps of a job, with the context they share. Each slot is
// slot_size bytes, reserved once; a slot is handed to one step at a time.
struct PoolSteps {
    void* context;
    std::size_t slot_size;
    // Fills slot with the next job; false when there is none (the slot is
    // then unused). Called on the calling thread, in order.
    bool (*make)(void* context, void* slot);
    // Does the job's work. Called on any thread, in any order; thread_area
    // is the calling thread's own. Returns false when the job could not be
    // done for want of memory on that thread (its slot then holds that
    // failure): a worker then stops, and the job is done again on the
    // calling thread, whose result stands either way.
    bool (*work)(void* context, void* slot, void* thread_area);
    // Takes the results of count jobs at once (at least one, at most
    // kTakenAtOnce: the jobs in a row that are done when the next is due),
    // their slots in the order of make, so that a writer can write many in
    // one call; false stops the run: no job after them is taken. Called on
    // the calling thread, in the order of make.
    bool (*take)(void* context, void* const* slots, std::size_t count);
    // The size of each thread's own area, reserved once per thread and
    // zeroed, so that work can set it up on first use.
    std::size_t thread_area_size;
    // Releases what work set up in a thread's area; may be null.
    void (*finish_area)(void* context, void* thread_area);
    // Jobs a thread takes at a time: many when jobs are small, so that each
    // hand-over through the pool's lock moves many of them.
    std::size_t jobs_per_claim;
};

// The most jobs take is handed at once.
inline constexpr std::size_t kTakenAtOnce = 64;

// Runs every job through steps on threads threads, the calling one
// included, with slots_per_thread slots each; the results and their order
// are those of run_one_by_one. A thread that cannot be started, or that
// lacks memory for a job, leaves its work to the others: the run goes on
// with fewer, down to the calling thread alone. Workers get a stack of
// their own size, whatever the process's limit, and take no interrupt.
// Returns false, having run no job, when the slots or any other thread
// cannot be had: the caller then does the jobs on its own. Otherwise
// returns true once make has said there is no more and every job made has
// been taken, or take has stopped the run.
bool run_in_order(const PoolSteps& steps, unsigned threads, std::size_t slots_per_thread);

// Runs every job through steps on the calling thread alone, one slot at a
// time: the same jobs, results and order as run_in_order. Returns false,
// having run no job, when the slot or the area cannot be had.
bool run_one_by_one(const PoolSteps& steps);

// run_one_by_one in a slot of steps.slot_size bytes that the caller
// reserved and may keep for many runs, one at a time: a large slot is then
// reserved once, not once a run. Returns false, having run no job, when
// slot is null or the area cannot be had.
bool run_one_by_one_in(const PoolSteps& steps, void* slot);

// run_one_by_one in the caller's slot and thread area, which it keeps:
// nothing is reserved, so nothing can fail, and finish_area is left to the
// caller.
void run_one_by_one_with(const PoolSteps& steps, void* slot, void* thread_area);

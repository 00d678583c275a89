/* Preloaded into a program under test, makes its allocations (malloc,
   calloc or realloc) fail as on a system out of memory:
   - KWIL_FAIL_ALLOC=N: the N-th, counted from the start of the process;
     0 or unset fails none. For the tests that every failed allocation is
     reported.
   - KWIL_FAIL_ALLOC_THREADS=K: every one but the first made on each thread
     that the process starts K-th or later (1: every thread it starts). For
     the tests that a thread short of memory leaves its work to others. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);

static long allocations;
static long fail_at = -1;
static long threads_from = -1;
static long threads_started;

/* On a thread that fails its allocations: those made so far. -1 on every
   other thread. */
static __thread long thread_allocations = -1;

static long setting(const char* name)
{
    const char* value = getenv(name);
    return value != NULL ? atol(value) : 0;
}

static int this_one_fails(void)
{
    if (fail_at < 0)
        fail_at = setting("KWIL_FAIL_ALLOC");
    int fails = ++allocations == fail_at;
    if (thread_allocations >= 0 && thread_allocations++ > 0)
        fails = 1;
    if (fails)
        errno = ENOMEM;
    return fails;
}

void* malloc(size_t size)
{
    return this_one_fails() ? NULL : __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    return this_one_fails() ? NULL : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size)
{
    return this_one_fails() ? NULL : __libc_realloc(block, size);
}

struct Start {
    void* (*routine)(void*);
    void* argument;
    int fails;
};

static void* start_thread(void* argument)
{
    struct Start start = *(struct Start*)argument;
    free(argument);
    if (start.fails)
        thread_allocations = 0;
    return start.routine(start.argument);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                   void* (*routine)(void*), void* argument)
{
    typedef int Create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static Create* real;
    if (real == NULL) {
        void* found = dlsym(RTLD_NEXT, "pthread_create");
        memcpy(&real, &found, sizeof real);
    }
    if (threads_from < 0)
        threads_from = setting("KWIL_FAIL_ALLOC_THREADS");
    struct Start* start = __libc_malloc(sizeof *start);
    if (start == NULL)
        return EAGAIN;
    start->routine = routine;
    start->argument = argument;
    start->fails = threads_from > 0 && __atomic_add_fetch(&threads_started, 1, __ATOMIC_SEQ_CST) >=
                                           threads_from;
    int result = real(thread, attributes, start_thread, start);
    if (result != 0)
        free(start);
    return result;
}

/* Preloaded into a program under test, makes its N-th allocation (malloc,
   calloc or realloc, counted from the start of the process) fail as on a
   system out of memory, with N taken from KWIL_FAIL_ALLOC; 0 or unset fails
   none. For the tests that every failed allocation is reported. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);

static long allocations;
static long fail_at = -1;

static int this_one_fails(void)
{
    if (fail_at < 0) {
        const char* value = getenv("KWIL_FAIL_ALLOC");
        fail_at = value != NULL ? atol(value) : 0;
    }
    if (++allocations != fail_at)
        return 0;
    errno = ENOMEM;
    return 1;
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

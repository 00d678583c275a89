/* Preloaded into a program under test (LD_PRELOAD): counts the program's
 * calls into zlib and, when asked, makes one zlib function fail or deflate
 * fill its output, so that a test can see how often a program sets up and
 * runs zlib's streams and what it does when zlib fails or its output does
 * not fit.
 *
 *   KWIL_ZLIB_CALLS=FILE      at exit, writes "FUNCTION COUNT" lines to FILE
 *   KWIL_ZLIB_FAIL=NAME:CODE  NAME returns CODE at once, doing nothing
 *   KWIL_ZLIB_VERSION=TEXT    zlibVersion() returns TEXT, as a zlib other
 *                             than the one built with would
 *   KWIL_ZLIB_FULL=TEXT       deflate, given input that begins with TEXT,
 *                             fills all its output room and returns Z_OK,
 *                             as zlib does with a stream longer than the
 *                             room; the bytes are 0xff, no stream at all,
 *                             so that a program that keeps them anyway
 *                             writes what cannot be inflated
 *
 * Calls that zlib makes to itself (compress2 to deflate) may be counted as
 * well; the counts are for comparing, not for pinning. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

enum {
    F_COMPRESS, F_COMPRESS2, F_DEFLATE_INIT, F_DEFLATE_INIT2, F_DEFLATE, F_DEFLATE_RESET,
    F_DEFLATE_END, F_UNCOMPRESS, F_UNCOMPRESS2, F_INFLATE_INIT, F_INFLATE_INIT2, F_INFLATE,
    F_INFLATE_RESET, F_INFLATE_END, F_COUNT
};

static const char* const names[F_COUNT] = {
    "compress", "compress2", "deflateInit_", "deflateInit2_", "deflate", "deflateReset",
    "deflateEnd", "uncompress", "uncompress2", "inflateInit_", "inflateInit2_", "inflate",
    "inflateReset", "inflateEnd",
};

static unsigned long counts[F_COUNT];

/* Counts a call of function f, on whichever thread it comes. Returns 1,
 * with the code to return in *code, when KWIL_ZLIB_FAIL names f. */
static int counted(int f, int* code)
{
    __atomic_fetch_add(&counts[f], 1, __ATOMIC_RELAXED);
    const char* fail = getenv("KWIL_ZLIB_FAIL");
    size_t length = strlen(names[f]);
    if (fail == NULL || strncmp(fail, names[f], length) != 0 || fail[length] != ':')
        return 0;
    *code = atoi(fail + length + 1);
    return 1;
}

static void* real(const char* name)
{
    void* function = dlsym(RTLD_NEXT, name);
    if (function == NULL) {
        fprintf(stderr, "zlib_calls: no %s\n", name);
        abort();
    }
    return function;
}

__attribute__((destructor)) static void write_counts(void)
{
    const char* path = getenv("KWIL_ZLIB_CALLS");
    if (path == NULL)
        return;
    FILE* out = fopen(path, "w");
    if (out == NULL)
        return;
    for (int f = 0; f < F_COUNT; ++f)
        fprintf(out, "%s %lu\n", names[f], counts[f]);
    fclose(out);
}

/* Each wrapper: count, fail when asked, else call zlib's own, found on
 * the first call, which threads may make at once: the pointer is loaded
 * and stored atomically. */
#define WRAP(f, name, params, args)                                   \
    int name params                                                   \
    {                                                                 \
        int code;                                                     \
        if (counted(f, &code))                                        \
            return code;                                              \
        static int(*own) params;                                      \
        int(*found) params = __atomic_load_n(&own, __ATOMIC_ACQUIRE); \
        if (found == NULL) {                                          \
            found = (int(*) params)real(#name);                       \
            __atomic_store_n(&own, found, __ATOMIC_RELEASE);          \
        }                                                             \
        return found args;                                            \
    }

WRAP(F_COMPRESS, compress, (Bytef* d, uLongf* dl, const Bytef* s, uLong sl), (d, dl, s, sl))
WRAP(F_COMPRESS2, compress2, (Bytef* d, uLongf* dl, const Bytef* s, uLong sl, int level),
     (d, dl, s, sl, level))
WRAP(F_DEFLATE_INIT, deflateInit_, (z_streamp z, int level, const char* v, int size),
     (z, level, v, size))
WRAP(F_DEFLATE_INIT2, deflateInit2_,
     (z_streamp z, int level, int method, int bits, int mem, int strategy, const char* v,
      int size),
     (z, level, method, bits, mem, strategy, v, size))
WRAP(F_DEFLATE_RESET, deflateReset, (z_streamp z), (z))
WRAP(F_DEFLATE_END, deflateEnd, (z_streamp z), (z))
WRAP(F_UNCOMPRESS, uncompress, (Bytef* d, uLongf* dl, const Bytef* s, uLong sl), (d, dl, s, sl))
WRAP(F_UNCOMPRESS2, uncompress2, (Bytef* d, uLongf* dl, const Bytef* s, uLong* sl),
     (d, dl, s, sl))
WRAP(F_INFLATE_INIT, inflateInit_, (z_streamp z, const char* v, int size), (z, v, size))
WRAP(F_INFLATE_INIT2, inflateInit2_, (z_streamp z, int bits, const char* v, int size),
     (z, bits, v, size))
WRAP(F_INFLATE, inflate, (z_streamp z, int flush), (z, flush))
WRAP(F_INFLATE_RESET, inflateReset, (z_streamp z), (z))
WRAP(F_INFLATE_END, inflateEnd, (z_streamp z), (z))

/* True when KWIL_ZLIB_FULL is set and z's input begins with it: chosen by
 * the input, not by the order of calls, which threads make in any order. */
static int fills_the_room(const z_stream* z)
{
    const char* text = getenv("KWIL_ZLIB_FULL");
    if (text == NULL)
        return 0;
    size_t length = strlen(text);
    return z->avail_in >= length && memcmp(z->next_in, text, length) == 0;
}

int deflate(z_streamp z, int flush)
{
    int code;
    if (counted(F_DEFLATE, &code))
        return code;
    if (fills_the_room(z)) {
        memset(z->next_out, 0xff, z->avail_out);
        z->next_out += z->avail_out;
        z->total_out += z->avail_out;
        z->avail_out = 0;
        return Z_OK;
    }
    static int (*own)(z_streamp, int);
    int (*found)(z_streamp, int) = __atomic_load_n(&own, __ATOMIC_ACQUIRE);
    if (found == NULL) {
        found = (int (*)(z_streamp, int))real("deflate");
        __atomic_store_n(&own, found, __ATOMIC_RELEASE);
    }
    return found(z, flush);
}

const char* zlibVersion(void)
{
    const char* version = getenv("KWIL_ZLIB_VERSION");
    if (version != NULL)
        return version;
    static const char* (*own)(void);
    if (own == NULL)
        own = (const char* (*)(void))real("zlibVersion");
    return own();
}

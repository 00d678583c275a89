// What the fuzz targets share: a private scratch directory to run in, the
// run's lines captured in memory, and the format's rules applied afresh to
// an input held in memory, to compare the program's output with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

// The threads a target in memory reads a container's records on: one, so
// that the steps of a run on threads run one by one, with no thread
// started. A pool started for every input past kParallelEntries entries
// would cost a long run most of its rate, and hundreds of MiB, once its
// corpus holds such inputs. The targets through files read on every
// processor, as the programs do.
inline constexpr unsigned kInMemoryThreads = 1;

// Moves the process into an empty directory of its own, made once under the
// system's temporary directory and removed at exit. leave_scratch_dir goes
// back, so that the fuzzer's relative corpus paths keep working.
void enter_empty_scratch_dir();
void leave_scratch_dir();

// Runs run_one on an input inside the empty scratch directory; what every
// target's LLVMFuzzerTestOneInput does.
int run_in_scratch_dir(void (*run_one)(const std::uint8_t*, std::size_t),
                       const std::uint8_t* data, std::size_t size);

void write_file(const char* name, const std::uint8_t* data, std::size_t size);

// The whole content of a file; empty, with *exists false, when it cannot be
// opened.
std::string read_file(const char* name, bool* exists);

// The names of the entries of the scratch directory, sorted, joined by '/'.
std::string list_scratch_dir();

// Runs the conversion of path and returns what it printed.
std::string convert_to_string(const char* path);

// A stream over a buffer of room bytes of its own, made once by each
// caller and kept for the process: opening a stream per input would take
// much of a fast target's time. Aborts when it cannot be made.
std::FILE* fixed_stream(std::size_t room, char** buffer);

// What was written to a fixed stream since it was last rewound.
std::string_view fixed_stream_bytes(std::FILE* stream, const char* buffer);

// The size that check's summary says kwil2file writes; aborts when the
// summary says no such thing.
std::uint64_t reported_output_size(const std::string& summary);

// The container that build_container makes of source at level, with the
// stored name "out.bin" and the note "fuzz", built in memory and valid until
// the next call; aborts when packing fails.
std::string_view pack_in_memory(std::span<const std::uint8_t> source, int level);

// Reports a broken invariant and aborts, so that the fuzzer keeps the input.
[[noreturn]] void invariant_failed(const char* what, const std::string& detail);

// The number of whole table entries that the input holds, as its
// record_count claims them (entry 0 included).
std::uint64_t reference_entries(const std::uint8_t* data, std::size_t size);

// What the format's rules make of the input's entries 1 to entries - 1:
// each entry's window is the input from its offset, at most 4096 bytes,
// inflated into 4096 bytes. Written apart from the program's own reading.
std::string reference_output(const std::uint8_t* data, std::size_t size,
                             std::uint64_t entries);

// The conversion run: one KWIL container in, the source file it holds out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "kwil/record_reader.h"

// How a conversion of the records ended.
enum class Outcome { converted, read_failed, write_failed, no_memory };

// Told of each record as the run writes it, in table order, after its
// bytes went out (bytes of them), with the status of its reading. Not told
// of a record whose read or zlib state failed: that ends the run.
struct RecordWatch {
    void (*written)(void* context, std::size_t index, std::uint32_t offset,
                    RecordStatus status, std::size_t bytes);
    void* context;
};

// Converts the container at container_path into the file named in its
// header, created in the current directory, and prints the run's lines to
// standard output. Returns in every case; failures are reported only as
// lines.
void convert_container(const char* container_path);

// The same run, printing its lines to out instead.
void convert_container_to(const char* container_path, std::FILE* out);

// Converts the records of a container held in memory as the run converts
// those of a file (record_count from its header, the table in pieces, every
// entry from 1 on, on threads threads when there are enough entries) and
// appends their bytes to output. Prints nothing and creates no file: the
// fuzzers and tests compare what it appends.
Outcome convert_records_in_memory(std::span<const std::uint8_t> container, std::FILE* output,
                                  unsigned threads = 1);

// The run's record loop over an open container of container_size bytes
// whose header gave record_count: the same records, bytes, threads and
// failures as convert_container's, appended to output, which the caller
// opened and closes. watch, when not null, is told of each record written.
Outcome convert_file_records(std::FILE* container, std::uint64_t container_size,
                             std::uint32_t record_count, std::FILE* output,
                             const RecordWatch* watch);

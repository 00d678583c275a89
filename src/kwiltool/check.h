// kwiltool check: a container read record by record as kwil2file reads it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "kwil/container_format.h"
#include "kwil/record_reader.h"

// Reads the container at path as the converter would and reports to out:
// the header, one line per entry from 1 on with its verdict, and a summary
// with the size of the file the converter would write; with quiet, the
// summary alone. Writes no file. Returns true when the header, the table
// and every record are within the format's limits and intact, and the
// stored name is one the converter accepts. A container that cannot be
// opened is reported on standard error. Once a write to out has failed,
// no more records are read; reporting that failure is the caller's.
// path "-" checks a copy of standard input, named "standard input".
bool check_container(const char* path, std::FILE* out, bool quiet);

// What kwiltool list shows of a container: its figures as check finds them.
struct ContainerListing {
    std::uint64_t container_bytes;
    std::size_t records;       // entries from 1 on that the file holds
    std::size_t not_ok;        // of those, the records check calls not ok
    std::uint64_t output_bytes;  // what kwil2file writes
    bool writes_file;  // kwil2file writes a file (here): the name is not refused
    char problems[96];  // besides the records, why check calls it not ok, in
                        // its words, "; " between two ("table cut short"); ""
    char stored_name[kFileNameField + 1];  // as the header holds it, ended
    bool read;  // the whole container was read: the figures hold
};

// Reads the container at path as check_container does, printing nothing but
// its messages on standard error, and stores its figures in *listing (all
// zero when it cannot be read). Returns check_container's verdict.
bool list_container(const char* path, ContainerListing* listing);

// check_container over a container held in memory, reported under the name
// path: the same report, messages and result as check_container gives for
// a file of exactly these bytes (the fuzzers and tests compare them).
bool check_container_bytes(const char* path, std::span<const std::uint8_t> bytes,
                           std::FILE* out, bool quiet);

// check's verdict on one record, in the words of its report: "ok",
// "damaged: invalid distance too far back", "outside limits: ...". Not for
// read_error and no_memory, which end a run.
std::string record_verdict(const CheckedRecord& checked);

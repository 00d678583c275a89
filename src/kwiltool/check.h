// kwiltool check: a container read record by record as kwil2file reads it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "kwiltool/check_report.h"

// Reads the container at path as the converter would and reports to out
// in form: in full, the header, one line per entry from 1 on with its
// verdict, and a summary with the size of the file the converter would
// write; the summary alone, after the container's name; or as one JSON
// object a line (json_output.h), written also for a container that cannot
// be read, with what failed. Writes no file. Returns true when the header,
// the table and every record are within the format's limits and intact,
// and the stored name is one the converter accepts (check_passed). A
// container that cannot be opened is reported on standard error. Once a
// write to out has failed, no more records are read; reporting that
// failure is the caller's. path "-" checks a copy of standard input, named
// "standard input".
bool check_container(const char* path, std::FILE* out, ReportForm form);

// Reads the container at path as check_container does, printing nothing but
// its messages on standard error, and stores what it found in *findings
// (read false when it could not read it all). Returns check_container's
// verdict. list's figures.
bool find_container_facts(const char* path, CheckFindings* findings);

// check_container over a container held in memory, reported under the name
// path: the same report, messages and result as check_container gives for
// a file of exactly these bytes (the fuzzers and tests compare them), the
// records read on threads threads when there are enough of them, where
// check_container reads them on every processor. On one thread, the steps
// of the run on threads run one by one, with no thread started.
bool check_container_bytes(const char* path, std::span<const std::uint8_t> bytes,
                           std::FILE* out, ReportForm form, unsigned threads);

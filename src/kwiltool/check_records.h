// check's reading of a container's records: its reader and writer steps of
// the record pipeline, which judge each record as check_record reads it and
// count and print it in table order.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kwil/record_reader.h"
#include "kwil/table_coherence.h"
#include "kwiltool/check_report.h"

// Reads and judges every entry from 1 on of container, whose header claims
// record_count, in table order, counting each verdict in *counts and
// writing each to out as form has it: a line (print_record_line) in the
// full report, an object (json_entry) in JSON, nothing in the summary
// alone, and adding each to coherence, started for the table; on threads
// threads when there are enough entries for them to pay, with the same
// lines and counts. A progress line, where one is shown, names path. Stops
// once out can no longer be written, which is the caller's to report.
// Returns false, having reported it under path, when zlib's state cannot be
// had or a read fails, which ends it.
bool check_records(const char* path, const ContainerSource& container,
                   std::uint32_t record_count, ReportForm form, std::FILE* out,
                   unsigned threads, RecordCounts* counts, TableCoherence* coherence);

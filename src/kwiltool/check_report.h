// What check finds of a container, and its report of it: the header's
// lines, a line per record, the summary. list shows the same findings in
// a line of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kwil/converter_output.h"
#include "kwil/record_reader.h"
#include "kwiltool/container_facts.h"
#include "kwiltool/record_verdict.h"

// How check reports a container: in full, the summary line alone (-q), as
// one JSON object (--json), or as that object without its records (check
// --json -q, list --json).
enum class ReportForm { full, summary, json, json_summary };

// How the records fared, by verdict, and what kwil2file would write.
struct RecordCounts {
    std::size_t ok;
    std::size_t overlong;
    std::size_t damaged;
    std::size_t outside_limits;
    std::uint64_t output_size;
};

// Adds one to the count of judgement's verdict.
void count_verdict(RecordCounts& counts, const Judgement& judgement);

struct CheckFindings {
    ContainerFacts container;
    bool name_refused;    // kwil2file refuses the stored name wherever it runs
    ForeseenOutput here;  // what kwil2file run here would make of the name
    RecordCounts counts;
    bool facts;  // the header's facts were read: container holds them
    bool read;   // every record was read: the counts hold
    bool table_holds;  // the table holds together (kwil/table_coherence.h)
};

// Why kwil2file, run in the current directory, would refuse the stored
// name, in the report's words ("a link"); null when it would write the
// file.
const char* refusal_words(const ForeseenOutput& here);

// check's verdict: the header, the table and every record are within the
// format's limits and intact, and kwil2file would write the stored name,
// here too.
bool check_passed(const CheckFindings& findings);

// What list shows of a container, and --json gives: its figures as check
// finds them.
struct ContainerListing {
    std::uint64_t container_bytes;
    std::size_t records;         // entries from 1 on that the file holds
    std::size_t not_ok;          // of those, the records check calls not ok
    std::uint64_t output_bytes;  // what kwil2file writes
    bool writes_file;  // kwil2file writes a file (here): the name is not refused
    std::vector<std::string> problems;  // besides the records, why check calls it
                                        // not ok, in its words ("table cut short")
};

// The listing of what check found, of a container read whole.
ContainerListing listing_of(const CheckFindings& findings);

// The share of its output that a listing's container saves, as list shows
// it ("79.2%"); "-" where kwil2file writes no file or an empty one.
std::string listed_ratio(const ContainerListing& listing, std::uint64_t container_bytes);

// The report's lines before the records: the container at path, the
// header's fields, what is cut short, and the records' heading when there
// are records.
void print_check_header(const char* path, const CheckFindings& findings, std::FILE* out);

// The report's line for the record of entry index at offset.
void print_record_line(std::size_t index, std::uint32_t offset, const RecordRead& read,
                       const Judgement& judgement, std::FILE* out);

// The report's last line: the counts, that recover may get more back where
// the table does not hold together, and what kwil2file would write; with
// named (the summary alone, which -q prints for each container), after
// that path and ": ", as messages show a path.
void print_check_summary(const CheckFindings& findings, const char* named, std::FILE* out);

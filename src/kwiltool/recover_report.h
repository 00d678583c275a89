// recover's report on standard error: how the table was found, each run of
// records and each gap, the name used and why, and what was written.
// Accounts, as -v's lines are, not failures: no "kwiltool: " before them,
// each naming its container first.
#pragma once

#include <cstdint>

#include "kwil/recovery.h"

// The lines of a plan whose table does not hold together (none for one
// that does): where the records were found, and a line for each run of
// records placed one after another (how many came from the table, the
// chain and the scan) and for each gap (where in the container, which
// entries, its size or that the size is not known, and where in the
// output); and a line for whatever else is lost: the bytes after the last
// entry's record, a scan stopped, a plan cut short. Every plan not whole
// has a line that says why.
void report_plan(const char* what, const RecoveryPlan& plan, std::uint64_t container_size);

// The name written and why ("as stored", "as --name gives it", ...), shown
// as a path is.
void report_name(const char* what, const char* name, const char* why);

// The last line: the records recovered, the zeros filled in and the bytes
// written to written, and whether that is the whole source, name_guessed
// when it is under a name guessed; for a table that holds together, its
// one line, the records not intact counted.
void report_recovered(const char* what, const RecoveryPlan& plan, const char* written,
                      bool name_guessed);

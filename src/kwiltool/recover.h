// kwiltool recover: the source back from a container whose header or table
// is damaged, as far as its records can be found (kwil/recovery.h), with
// unpack's outputs and their safety, and a report on standard error.
#pragma once

#include "kwiltool/run_files.h"

struct RecoverRequest {
    const char* dir;     // the output directory; null: the current one
    const char* output;  // the file to write instead of a name; null: none
    bool to_stdout;      // the source to standard output, no file written
    bool force;          // replace an existing output file
    bool verbose;        // a line for each directory made and file written
    const char* name;    // the name to write below dir; null: the stored one, or
                         // where it is refused, the container's own without .kwl
    RunFiles* run;       // the run's containers and the files written so far
};

// Recovers the container at path ("-": standard input) as the request says:
// where its table holds together, kwil2file's bytes; else the records found
// in the order the plan places them, a gap its neighbours size as zeros.
// The file is chosen, written and put in place as unpack's is. Reports on
// standard error how the table was found, each run of records and each
// gap, the name used and why, and what was written. Returns true when the
// output is the whole source under a name not guessed: the table holds and
// every record is intact, or every entry's record was placed with no gap.
bool recover_container(const char* path, const RecoverRequest& request);

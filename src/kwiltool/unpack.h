// kwiltool unpack: containers back into their source files, as kwil2file
// writes them, into a chosen directory or to standard output.
#pragma once

#include "kwiltool/run_files.h"

struct UnpackRequest {
    const char* dir;     // the output directory; null: the current one
    const char* output;  // the file to write instead of the stored name; null: none
    bool to_stdout;      // the source to standard output, no file written
    bool force;          // replace an existing output file
    bool quiet;          // no line per record that is not ok
    bool verbose;        // a line for each file written and directory made
    RunFiles* run;       // the run's containers and the files written so far,
                         // which no output may be; each one written is added
};

// Unpacks the container at path ("-": standard input) as the request says:
// the same bytes as kwil2file, read by its record loop. An output file is
// written to a temporary file beside it and moved into place once complete,
// never over an existing file without force; the directories a stored
// name needs are made below the output directory. Reports each failure on
// standard error, and, unless quiet, a header or table cut short and the
// first records that check would not call ok, in its words, and how many
// more there are; with quiet, one line counting them and naming a header or
// table cut short. Returns true when the container was written whole with
// every record ok. When a record is not ok the file is still written; when
// the run fails, no file is left under the output's name that was not
// there before.
bool unpack_container(const char* path, const UnpackRequest& request);

// kwiltool pack: a file into a container that kwil2file turns back into it.
#pragma once

#include "kwiltool/run_files.h"
#include "platform/directories.h"

struct PackRequest {
    const char* source;  // "-": standard input, which then needs name
    const char* output;  // null: the source's base name with .kwl appended
    const char* name;    // null: the source's base name; given, judged by the command line
    const char* note;    // judged by the command line: one past its field fails the pack
    int level;           // zlib level, 0 to 9
    bool force;          // replace an existing output
    unsigned threads;    // threads to pack on, at least 1; the container is
                         // the same whatever their number
    bool to_stdout;      // the container to standard output, no file written
    RunFiles* run;       // the run's sources and the containers written so far,
                         // which no output may be; each one written is added
    const char* dir;     // -C: the containers go below it; null: none
    const char* tree;    // for a file found by -r: the directory given
    const char* below;   // and the file's path below it; null: a SOURCE given
    bool among_others;   // a SOURCE of several, which --name and -o cannot name too
    bool verbose;        // a line for each container written and directory made
    const Directory* source_dir;  // for a file found by -r: the directory the walk holds it in
    const char* source_name;      // and its name there
};

// Packs request.source into a container. The container is written to a
// temporary file beside the output and moved into place only when complete,
// or with to_stdout to standard output as it is made. Its place: the output
// given (below dir, with dir); else the source's base name with .kwl, here
// or below dir; for a file found by -r, its path below the tree with .kwl,
// in the tree (nothing made, no link followed) or below dir, below the
// tree's own name there, the directories on the way made as unpack makes
// them.
// Reports a failure as one line on standard error and returns false; then no
// file is left under the output's name that was not there before.
bool pack_file(const PackRequest& request);

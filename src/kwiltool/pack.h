// kwiltool pack: a file into a container that kwil2file turns back into it.
#pragma once

struct PackRequest {
    const char* source;  // "-": standard input, which then needs name
    const char* output;  // null: the source's base name with .kwl
    const char* name;    // null: the source's base name
    const char* note;
    int level;           // zlib level, 0 to 9
    bool force;          // replace an existing output
    unsigned threads;    // threads to pack on, at least 1; the container is
                         // the same whatever their number
    bool to_stdout;      // the container to standard output, no file written
    char* const* sources;  // every source of the run, which no output may be
    int source_count;
};

// Packs request.source into a container. The container is written to a
// temporary file beside the output and moved into place only when complete,
// or with to_stdout to standard output as it is made.
// Reports a failure as one line on standard error and returns false; then no
// file is left under the output's name that was not there before.
bool pack_file(const PackRequest& request);

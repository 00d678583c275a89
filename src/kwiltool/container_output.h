// Where the file a container holds goes, for unpack and recover alike:
// standard output, the path -o names, or a name below -C's directory (the
// stored name, or the one recover writes), begun as a temporary file and
// put in place once written, by the rules of publish.h. One home, so that
// a recovered file is as safe as an unpacked one.
#pragma once

#include <cstdio>
#include <vector>

#include "kwil/convert.h"
#include "kwiltool/input.h"
#include "kwiltool/publish.h"
#include "kwiltool/run_files.h"

// What a run asks of the file each container gives.
struct ContainerOutputWanted {
    const char* dir;     // the output directory; null: the current one
    const char* output;  // -o's path; null: none
    bool to_stdout;
    bool force;
    bool verbose;        // a line for each directory made
    RunFiles* run;       // the run's containers and files written so far
    const char* name_words;  // what the name below dir is, in messages
};

// Where container's file is written as wanted: standard output, or
// output's temporary file, at -o's path or at name below the output
// directory, which no input or earlier output of the run may be, buffered
// in buffer as kwil2file's output is. Null, reported, when refused or not
// begun. Every message about the file names the container first.
std::FILE* begin_container_output(const Input& container, const char* name,
                                  const ContainerOutputWanted& wanted, Output& output,
                                  std::vector<char>& buffer);

// Reports how writing the file of the container what onto written ended,
// standard output flushed first where it went there; true when written.
bool written_reported(Outcome outcome, int error, const char* what, const char* written,
                      bool to_stdout);

// Puts the file written from the container what in place, as one of the
// run's outputs, when written whole; else abandons it. A file replaced
// keeps its mode; a new one gets what kwil2file's would. Returns whether
// it stands.
bool settle_container_output(bool written, Output& output, const ContainerOutputWanted& wanted,
                             const char* what);

// kwiltool's one way to open what a command reads, a container or a source:
// a path, or "-" for standard input, opened for reading by position, with
// the name messages give it and the file it is, which no output may be.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kwil/same_file.h"
#include "platform/directories.h"

struct Input {
    bool from_stdin;
    const char* name;    // as messages name it: the path given, or "standard input"
    std::FILE* file;     // read by position: the file, or standard input's copy
    std::uint64_t size;  // what file held when it was opened
    std::FILE* itself;   // the stream of the file it is: file, or standard input
                         // itself, whose copy is the program's own
    FileSide side;       // itself's identity: what no output may be
};

// True when path is "-", which names standard input.
bool names_standard_input(const char* path);

// path as messages name it: "standard input" for "-", else path itself.
const char* input_name(const char* path);

// How a failure to open an input is said: what failed ("cannot open"), and
// what a directory is said to be instead of the system's words for it
// (null: the system's words).
struct OpenWords {
    const char* failed;
    const char* directory;
};

// Opens path ("-": a copy of standard input, spool_standard_input) into
// *input. Reports a failure in words and returns false, nothing left open.
bool open_input(const char* path, OpenWords words, Input* input);

// open_input for the file name within dir, never through a link: a file a
// walk found. path is the file as messages name it.
bool open_input_in(const Directory* dir, const char* name, const char* path, OpenWords words,
                   Input* input);

void close_input(Input& input);

// The one answer to "may this output be written?", for kwil2file's output,
// kwiltool's outputs and check's word on what kwil2file would do here: a
// pure rule over the facts the platform reads of the place and of what
// stands there. Names are judged before any of this (name_rules.h).
#pragma once

#include "platform/files.h"

// What is known of a place where an output is to go.
struct OutputFacts {
    bool way_found;           // every directory on the way is one, none of them a link
    bool name_taken;          // the directory's file system takes the name: false for
                              // a character FAT refuses, in a directory that folds case
    bool directory_writable;  // a file may be made in the directory
    bool exists;              // something stands at the name
    FileKind kind;            // what stands there, a link as itself
    bool writable;            // what stands there may be opened for writing
    bool is_input;            // it, or a link's target, is the input being read
    bool is_standard_output;  // it is the file standard output writes to
    bool run_input;           // it is an input the run reads later, or read before
    bool run_output;          // it is an output the run has put in place already
};

// How the output is written.
struct OutputPolicy {
    // true: the file itself is opened, created or emptied, and written
    // (kwil2file); false: a new file is made beside it and moved over it
    // (kwiltool), which needs the directory writable, not the file.
    bool in_place;
    bool replace;       // an existing file may be replaced (kwil2file always; kwiltool with -f)
    bool link_replaced; // a link at the name is replaced itself (a path the user gave)
};

enum class OutputVerdict {
    create,              // nothing there: a new file
    replace,             // an existing regular file (or link) is replaced
    no_directory,        // a directory on the way is missing, a link or no directory
    name_not_taken,      // the directory's file system would refuse the name
    link,                // a link stands there, and is never written through
    not_regular,         // a directory, a FIFO, a device, a socket stands there
    is_input,            // the input being read
    is_standard_output,  // the run's own lines would go into it
    run_input,           // another input of the run
    run_output,          // an output the run wrote already
    exists,              // a file stands there and may not be replaced
    not_writable,        // the file, or the directory, may not be written
};

// Decides facts under policy, the first refusal in the order of the list
// above winning. Nothing is looked up: the facts are the caller's.
OutputVerdict decide_output(const OutputFacts& facts, const OutputPolicy& policy);

// True when verdict lets the output be written.
bool output_allowed(OutputVerdict verdict);

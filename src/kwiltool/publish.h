// kwiltool's outputs: whether a file may be put where a run would write it,
// by the one output rule (kwil/output_rule.h), and putting it there whole
// or not at all. A file is written to a temporary file beside its place,
// listed for removal on an interrupt, given its mode, put on its medium
// and only then moved into place, never over a file it must not replace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "kwil/same_file.h"
#include "kwiltool/run_files.h"
#include "platform/places.h"

// What no output of a run may be: the input being read, every input the
// command line names, which a later step of the run still reads, and every
// output the run has put in place already.
// Also the input the output is written for, which a message about the
// output names first (report_output) where the output's name does not tell
// it: always for the file a container holds, whose name comes from within
// the container; for pack's container, named after its source or by -o in
// a run of one source, only where another source gave the run that name.
struct RunInputs {
    const FileSide* open;    // the input being read, judged on its handle; null: none
    const char* open_is;     // how a message names it: "the source file"
    const RunFiles* run;     // the run's inputs and outputs so far
    const char* inputs_are;  // how a message names an input: "a source of this run"
    const char* made_for;    // the input the output is written for, as messages name it
    bool name_tells_input;   // the output's name tells made_for: named only where another
                             // input of the run gave the same name
};

// An output on its way: its place, and its temporary file once begun.
struct Output {
    Place place;
    std::FILE* file;
    const char* hint;            // ends a refusal of the name itself, as chosen with it
    const char* made_for;        // named first in every message about it; null: none
    bool existed;                // a regular file stood at the place when it was chosen
    std::uint32_t existing_mode; // and its mode
};

// The one answer to "may a file be put here", for a path the user named (an
// output given with -o, or pack's default): the name rule first (no device,
// no stream, in any spelling), then the way to it, then the output rule
// over what stands there (nothing, a regular file or a link, which a move
// replaces itself; never a device, FIFO, socket or directory, even with
// force; never the run's inputs or outputs, even with force; an existing
// file only with force). hint, when not null, ends the refusal of a name
// that cannot be a file here, saying how to name another.
// Reports why not, once, and returns false. On true, output is to be begun
// and then committed or abandoned.
bool choose_output(const char* path, bool force, const RunInputs& inputs, Output* output,
                   const char* hint = nullptr);

// The same for name below the directory dir, the user's (a link to a
// directory is taken as one there): found as find_place_below finds it,
// without following a link below dir, and making what directories name
// needs when maker is not null; a link where the file goes is refused.
// Refusals are reported under the joined path.
bool choose_output_below(const char* dir, const char* name, bool force, const RunInputs& inputs,
                         Output* output, const DirectoryMaker* maker, const char* hint = nullptr);

// The same for the single component name within dir, a directory a walk
// holds, reported under shown.
bool choose_output_in(const Directory* dir, const char* name, const char* shown, bool force,
                      const RunInputs& inputs, Output* output, const char* hint = nullptr);

// A maker that, with verbose, tells each directory made as -v tells it
// ("SOURCE: made directory PATH"), who being the file it was made for, as
// messages name it; silent without.
DirectoryMaker directory_teller(const char* who, bool verbose);

// name below dir as messages show it, and as a path opens it, joined as
// join_path joins them (platform/paths.h): name itself when dir is null or
// name is absolute.
std::string path_below(const char* dir, const char* name);

// May a file be written below dir, a directory the user named? Not when its
// name is a device or a stream, or has a component that ends in a blank or
// a dot (on Windows: output_path_fault), nor when it is no directory.
// Reports why not and returns false.
bool output_directory_allowed(const char* dir);

// Why stored_name_refused refuses name, in the words of kwiltool's
// messages, without the heap (a usage error says it too); base is the
// directory the name must stay below; "" for a name accepted.
enum class NameBase { current_directory, output_directory };
const char* stored_name_refusal(std::string_view name, NameBase base);

// The same for a name stored in the container inputs.made_for, below dir
// (null: the current directory): the stored-name rule first, then the walk
// below dir without links, making the directories the name needs there
// (maker is told of each). A refusal of the name itself (the rule, or a
// link or no directory on its way) is reported under the container's path
// with the name as stored; one of the output, with the output after it.
// name_words say what the name is ("stored name", or recover's "name").
bool choose_stored_output(const char* dir, const char* stored, const char* name_words,
                          bool force, const RunInputs& inputs, Output* output,
                          const DirectoryMaker* maker);

// Makes the temporary file at output's place, listed for interrupts, and
// returns it open for writing; reports a failure, abandons output and
// returns null.
std::FILE* output_begin(Output& output);

// Gives the temporary file the permission bits of mode, puts it on its
// medium, closes it and moves it into place, over an existing file only
// with replace. Reports a failure, then abandons output, and returns false.
bool output_commit(Output& output, bool replace, std::uint32_t mode);

// Closes the temporary file, when there is one, without a word for what it
// could not flush, and removes it; reports only a failed removal. Lets the
// place go. For an output that failed, whatever step it failed at.
void output_abandon(Output& output);

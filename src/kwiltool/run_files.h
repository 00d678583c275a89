// The files of one run that no output of it may be: the inputs its command
// line names, which a later step still reads, and the outputs it has put in
// place, which a later step would replace. Each is looked at once, when it
// is added, and known after by what the system said of it then. Looking a
// file up asks same_file of the few files that could be it, not of all, so
// that a run of many files stays linear.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "kwil/same_file.h"

struct RunFile {
    std::string path;
    std::string written_for;  // for an output: the input it came from; "" for an input
    FileFacts facts;          // as the system gave them when the file was added
    std::string system_path;  // the path the system keeps for it; "" when it could not say
};

struct RunFiles {
    std::vector<RunFile> files;
    // By identity, and by last component with its ASCII letters folded: the
    // spellings under which a card numbers one file twice differ in case.
    std::unordered_multimap<std::uint64_t, std::size_t> by_identity;
    std::unordered_multimap<std::string, std::size_t> by_name;
    // Regular files the system gave no identity: they may be any file.
    std::vector<std::size_t> unknown;
    // The node by_identity takes for the output reserved last, made before
    // the output is in place, so that adding it after needs no memory.
    std::unordered_multimap<std::uint64_t, std::size_t>::node_type spare;
};

// Adds an input of the run ("-": the file standard input is, if it is
// one, known by the open stream). An input not there when added cannot be
// lost, and matches no file later.
void add_run_input(RunFiles& run, const char* path);

// Makes room for an output about to be put in place at path, written for
// the input shown as written_for: whatever memory adding it takes is taken
// here, and may fail here (std::bad_alloc), before the output is in place.
void reserve_run_output(RunFiles& run, const char* path, const char* written_for);

// Adds the output reserved last, once it is in place. Needs no memory.
void add_run_output(RunFiles& run);

// The run's file that side is (named name, its last component as the run
// found it), as same_file tells one file; null when none.
const RunFile* run_file_at(const RunFiles& run, const FileSide& side, const char* name);

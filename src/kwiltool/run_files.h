// The files of one run that no output of it may be: the inputs its command
// line names, which a later step still reads, and the outputs it has put in
// place, which a later step would replace. Looking a place up asks the file
// system of the few files that could be it, not of all, so that a run of
// many files stays linear.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/files.h"

struct RunFile {
    std::string path;
    std::string written_for;  // for an output: the input it came from; "" for an input
    bool known;               // identity holds the file's identity
    FileIdentity identity;
};

struct RunFiles {
    std::vector<RunFile> files;
    // By identity, and by last component with its ASCII letters folded: the
    // spellings under which a card numbers one file twice differ in case.
    std::unordered_multimap<std::uint64_t, std::size_t> by_identity;
    std::unordered_multimap<std::string, std::size_t> by_name;
};

// Adds an input of the run ("-": the file standard input is, if it is one,
// known by the open stream). An input not there now cannot be lost, yet is
// kept under its name.
void add_run_input(RunFiles& run, const char* path);

// Adds an output just put in place at path, written for the input shown as
// written_for.
void add_run_output(RunFiles& run, const char* path, const char* written_for);

// The run's file that the file at path is, as same_file tells one file;
// null when none.
const RunFile* run_file_at(const RunFiles& run, const char* path);

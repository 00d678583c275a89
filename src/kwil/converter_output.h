// kwil2file's output: the file named by the container, below the current
// directory, opened and judged on its handle, or foretold without opening
// anything, by the one output rule, for kwiltool check and list.
#pragma once

#include <cstdio>

#include "kwil/output_rule.h"

// Opens name (a stored name that stored_name_refused lets through) below
// the current directory, as kwil2file writes it: the way walked without
// following a link, the file created when missing, and emptied only once
// decide_output lets it be written, judged on the open file: it is not the
// container (open as container), nor the file standard output writes to.
// Returns null, leaving any existing file as it was, when the rule refuses
// it or it cannot be opened or created; errno is then ENOMEM when only
// memory was lacking.
std::FILE* open_converter_output(const char* name, std::FILE* container);

// What kwil2file, run in the current directory on container (open), would
// make of name, which stored_name_refused lets through: looked up without
// opening or creating anything; whether the file would really be made is
// not judged beyond what the facts tell. exists says whether something
// stands at the name.
struct ForeseenOutput {
    OutputVerdict verdict;
    bool exists;
};
ForeseenOutput foresee_converter_output(const char* name, std::FILE* container);

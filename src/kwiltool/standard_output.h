// Standard output at the end of a run, and as a run's output: never one of
// its inputs, judged for every operand first and again on each open input.
#pragma once

#include <span>

#include "kwiltool/input.h"
#include "kwiltool/run_files.h"

// Closes standard output, so that what it still buffers is written, and
// returns status; a failed write, then or earlier, fails the run. A failed
// write before the close is reported here unless reported says the
// command reported its own already. Only for runs that wrote to it: a
// closed standard output that was never used is no failure.
int close_standard_output(int status, bool reported = false);

// Whether standard output may take what the run writes there: not when it
// is one of the run's containers, which a later step would read with the
// lines of an earlier one in it. Judged for every operand before anything
// is written; reports it, naming the container when there are several,
// and returns false.
bool standard_output_allowed(const RunFiles& run);

// standard_output_allowed for a run whose inputs are containers alone.
bool standard_output_allowed(std::span<char*> containers);

// Whether standard output may take what the run writes there once input
// is open: not when it is the file input is, judged on both handles. Else
// reports "standard output: is ITSELF" (itself: what the input is to the
// command, "the container itself") and returns false.
bool apart_from_standard_output(const Input& input, const char* itself);

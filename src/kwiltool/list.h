// kwiltool list: a line for each container, in check's figures.
#pragma once

#include "kwiltool/arguments.h"

// kwiltool list CONTAINER...: a line for each that can be read, in argument
// order, and a total for several; with --json, check's JSON object for
// each, without its records. Returns 1 when any of them cannot be read or
// check would find it not ok.
int run_list(const CommandLine& line);

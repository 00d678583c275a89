// kwiltool list: a line for each container, in check's figures.
#pragma once

#include "kwiltool/arguments.h"

// kwiltool list CONTAINER...: a line for each, in argument order, and a
// total for several. Returns 1 when check would find any of them not ok.
int run_list(const CommandLine& line);

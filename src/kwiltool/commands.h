// kwiltool's pack, unpack and check, run as a command line read by
// parse_command_line asks: each returns the run's exit status.
#pragma once

#include "kwiltool/arguments.h"

// Packs each SOURCE (with -r, every regular file below a directory SOURCE);
// with several, a last line on standard error counts those that failed.
int run_pack(const CommandLine& line);

// Unpacks each CONTAINER, in argument order; with several, a last line on
// standard error counts those that failed.
int run_unpack(const CommandLine& line);

// Recovers each CONTAINER, in argument order; with several, a last line on
// standard error counts those not recovered whole.
int run_recover(const CommandLine& line);

// Checks each CONTAINER, a blank line between two full reports; with
// several, a last line counts the containers ok and not ok.
int run_check(const CommandLine& line);

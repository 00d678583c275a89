// What kwiltool prints for --help and --version.
#pragma once

#include "kwiltool/arguments.h"

// The help on topic: a command's own, which "kwiltool COMMAND --help" and
// "kwiltool help COMMAND" print alone, or for Command::help (and any other)
// the overview.
const char* help_text(Command topic);

// Prints help_text(topic), or the version, on standard output and closes
// it; returns the run's status, 1 when standard output could not take them.
int print_help(Command topic);
int print_version();

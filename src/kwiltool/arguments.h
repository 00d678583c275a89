// kwiltool's command line read into what it asks for: the one table of
// options, and every usage error in its words. Pure: it prints nothing and
// opens nothing; what it needs of the process is handed to it.
#pragma once

#include <span>
#include <string_view>

#include "kwiltool/pack.h"
#include "kwiltool/recover.h"
#include "kwiltool/unpack.h"

// What a command line asks for: a command to run, a help, the version, or
// nothing, for a usage error.
enum class Command { pack, check, unpack, recover, list, help, version, usage_error };

// What reading a command line needs of the process: the processors it may
// run on (a thread count goes no further) and KWIL_THREADS's value, null
// when it is not set.
struct ArgumentContext {
    unsigned processors;
    const char* threads_variable;
};

// A usage error's message without the heap, so that a refusal needs no
// memory to be said: format holds one "%.*s", which shows text (a value or
// an option of the user's, an option's name, a command, or the words), and
// may hold a "%s" after it, which shows why: words that outlive the line.
struct UsageMessage {
    const char* format;
    std::string_view text;
    const char* why = "";
};

// A command line as read: the command, its operands, and the options of
// that command alone; every other field keeps its default (pack's level 9,
// no note and a thread for each processor, everything else off or null).
struct CommandLine {
    Command command;
    std::span<char*> operands;  // pack's SOURCEs or the CONTAINERs, in order, within argv
    // Operands that are patterns no file matched, as they stand among
    // operands (with_operands_expanded, in wildcards.h): each a failure.
    std::span<char* const> unmatched;
    PackRequest pack;      // pack's options; source, run and what -r fills in left null
    bool recursive;        // pack -r
    UnpackRequest unpack;  // unpack's options; run left null
    RecoverRequest recover;  // recover's options; run left null
    bool quiet;            // check -q
    bool json;             // check --json, list --json
    Command topic;         // help: the command whose help is asked for; help itself: the overview
    UsageMessage error;    // usage_error: the message, before usage_error escapes it
};

// Reads argv[0] to argv[argc - 1], argv[0] being the program, as kwiltool's
// command line: before the command only --help and --version stand; a
// command's own options come before, after or between its operands, and
// "--" ends them. The first option that asks for a help or the version, or
// that is refused, decides. getopt_long reads argv and moves the operands
// last: operands and options' values point into it. getopt_long is started
// afresh on each call, so calls may follow one another on one thread.
CommandLine parse_command_line(int argc, char** argv, const ArgumentContext& context);

// line, a command line read as above, with operands in place of its own:
// the usage errors of its command's operands (how many a -o, -c or --name
// takes, '-' more than once) found again over them. Pure.
CommandLine with_operands(CommandLine line, std::span<char*> operands);

// kwiltool: packs files into KWIL containers, checks containers and
// unpacks them.
#include <cstdlib>
#include <new>
#include <unordered_set>
#include <utility>

#include "kwiltool/arguments.h"
#include "kwiltool/commands.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/help.h"
#include "kwiltool/list.h"
#include "kwiltool/wildcards.h"
#include "platform/interrupts.h"
#include "platform/process.h"

namespace {

// A run whose memory ran out: one line, and no temporary file left.
int out_of_memory()
{
    remove_listed_files();
    report(nullptr, "out of memory");
    return kFailure;
}

// Runs what the command line argv asks for and returns the exit status.
// Where no shell expands wildcards, the operands' are expanded here; which
// arguments were quoted is asked before getopt_long moves them, and memory
// lacking for that is said only once a usage error has had its say, which
// needs none.
int run_command(int argc, char** argv)
{
    std::unordered_set<const char*> quoted;
    bool expand = false, no_memory = false;
    try {
        expand = wildcards_to_expand(argc, argv, &quoted);
    } catch (const std::bad_alloc&) {
        no_memory = true;
    }
    CommandLine line =
        parse_command_line(argc, argv, {processor_count(), std::getenv("KWIL_THREADS")});
    if (no_memory && line.command != Command::usage_error)
        return out_of_memory();
    ExpandedOperands expanded;
    if (expand)
        line = with_operands_expanded(std::move(line), quoted, &expanded);
    switch (line.command) {
    case Command::pack:
        return run_pack(line);
    case Command::check:
        return run_check(line);
    case Command::unpack:
        return run_unpack(line);
    case Command::recover:
        return run_recover(line);
    case Command::list:
        return run_list(line);
    case Command::help:
        return print_help(line.topic);
    case Command::version:
        return print_version();
    case Command::usage_error:
        break;
    }
    // A format without a "%s" leaves why unread, as printf leaves any
    // argument past those its format takes.
    return usage_error(line.error.format, static_cast<int>(line.error.text.size()),
                       line.error.text.data(), line.error.why);
}

// run_command, whose failed reservation ends the run as any failure does.
// The standard library's containers report one by throwing; nothing of
// this program's own throws. One line, and no temporary file left.
int run_guarded(int argc, char** argv)
{
    try {
        return run_command(argc, argv);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

} // namespace

int main(int argc, char** argv)
{
    prepare_process();
    // Not on the stack the user's limit sizes: the libraries' own calls
    // (resolving a symbol on first use saves every register there) take
    // more of it than a small limit leaves.
    return run_on_own_stack(run_guarded, argc, argv);
}

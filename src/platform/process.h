// The process and its surroundings: start-up, a stack of its own, the
// workers' stacks, processors, terminals and the standard streams' mode.
#pragma once

#include <cstddef>
#include <cstdio>

// Sets the process up once at start. On POSIX a write to a closed pipe or
// past a file-size limit fails as a write instead of ending the process,
// and a standard descriptor the caller closed is held on /dev/null, so
// that no file opened later takes its number. On Windows a missing drive
// or a failed device gives an error, not a dialog box, and the console's
// events are handled from the start.
void prepare_process();

// When error is a write's to a pipe that no one reads any more (EPIPE),
// removes the files listed for interrupts and ends the process as that
// write would have ended it without prepare_process: by SIGPIPE, with no
// message. Returns otherwise, and where SIGPIPE was ignored when the
// process started, and on Windows, which has no such signal.
void end_if_pipe_closed(int error);

// Runs body(argc, argv) with a stack of 512 KiB at least, whatever the
// process's limit (ulimit -s 16), and returns its result: here where the
// limit leaves that much, else on a thread whose stack has that size, the
// process's own stack then holding little more than the call. Signals are
// taken by that thread, as they would be by this one; this one takes none
// meanwhile. Where no such thread can be had (no memory for its stack),
// and on Windows, whose stack is the program's own size, body runs here.
int run_on_own_stack(int (*body)(int argc, char** argv), int argc, char** argv);

// Room for count thread stacks of size bytes each (a multiple of the page
// size), each behind a guard page, reserved at once so that it is given
// back whole by release_stacks, not kept by the thread library for threads
// to come. Null where the system gives threads stacks of its own (Windows)
// or the room cannot be had: threads then take the library's.
void* reserve_stacks(std::size_t count, std::size_t size);

// The stack of the index-th thread in stacks.
void* stack_at(void* stacks, std::size_t index, std::size_t size);

// Gives stacks back (null: nothing), once no thread runs on them.
void release_stacks(void* stacks, std::size_t count, std::size_t size);

// The number of processors this process may run on (its affinity, where the
// system has one), at least 1.
unsigned processor_count();

// True when stream is a terminal (on Windows: a console, not any character
// device).
bool is_terminal(std::FILE* stream);

// Puts stream in binary mode, so that its bytes pass unchanged: on Windows
// the standard streams start in text mode; elsewhere nothing to do.
void set_binary_mode(std::FILE* stream);

// The command line as the system handed it to the process, before the C
// runtime split it into argv, in the active code page (UTF-8 under the
// programs' manifest), on the heap (std::free). Null where the system
// hands a process its arguments split already (POSIX), or where it cannot
// be had.
char* raw_command_line();

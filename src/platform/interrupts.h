// Interrupts: every signal sent to end a process (SIGHUP, SIGINT, SIGQUIT,
// SIGTERM, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL,
// SIGPWR, SIGSTKFLT and the real-time signals; on Windows Ctrl-C, Ctrl-Break, closing the
// console, logging off and shutting down). While files are listed here, an
// interrupt removes them and then ends the process as it would have without
// them (on POSIX by the same signal, a status of 128 + its number to a
// shell; on Windows with STATUS_CONTROL_C_EXIT). An interrupt that the
// process was started to ignore stays ignored, and one that the program
// this code runs in handles itself stays its own.
#pragma once

#include <cstddef>

// Files listed at a time; more are not listed.
inline constexpr std::size_t kInterruptFiles = 2;

// Holds interrupts back until the matching allow_interrupts, so that steps
// that must not be cut between them (creating a file and listing it, moving
// a file and taking it off the list) happen together. Holds nest: an
// interrupt held back takes effect at the outermost allow_interrupts. Both
// keep errno.
void hold_interrupts();
void allow_interrupts();

// Lists path (copied) among the files an interrupt removes.
void list_for_interrupt(const char* path);

// Takes path off that list, once the program has removed or moved it.
void unlist_for_interrupt(const char* path);

// Removes the listed files, as an interrupt would, and empties the list:
// for a run that ends some other way before it could.
void remove_listed_files();

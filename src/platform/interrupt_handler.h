// Between the shared interrupt list (interrupts.cpp) and each platform's
// handler. Not for use outside the platform layer.
#pragma once

// Each platform's: sets the handler up, once, before the first file is
// listed; blocks and unblocks the interrupts' delivery for the outermost
// hold; removes one file from within the handler (async-signal-safe on
// POSIX).
void install_interrupt_handler();
void block_interrupt_delivery();
void unblock_interrupt_delivery();
void remove_file_at_interrupt(const char* path);

// The shared list's: removes the listed files; only calls that are safe
// within a signal handler.
void remove_listed_at_interrupt();

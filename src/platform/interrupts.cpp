/*
 * Keeps a small table of file paths to delete when an interrupt ends the process. Ordinary code
 * changes the table only between hold_interrupts and allow_interrupts, so
 * remove_listed_at_interrupt, which the platform's handler calls, finds no entry half written. The
 * handler is installed at the first listing, inside the same hold.
 */
#include "platform/interrupts.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/files.h"
#include "platform/interrupt_handler.h"

namespace {

// The files an interrupt removes. A path is written before it is marked
// listed, and only while interrupts are held; the handler reads the marks.
char listed_paths[kInterruptFiles][kPathSize];
volatile std::sig_atomic_t listed[kInterruptFiles];
bool handler_installed;
unsigned hold_depth;

} // namespace

void hold_interrupts()
{
    int saved = errno;
    if (hold_depth++ == 0)
        block_interrupt_delivery();
    errno = saved;
}

void allow_interrupts()
{
    int saved = errno;
    // A call without a matching hold does nothing, so the unsigned depth cannot wrap below zero.
    if (hold_depth > 0 && --hold_depth == 0)
        unblock_interrupt_delivery();
    errno = saved;
}

void list_for_interrupt(const char* path)
{
    hold_interrupts();
    if (!handler_installed) {
        install_interrupt_handler();
        handler_installed = true;
    }
    // With both slots taken the loop ends without listing path, and the caller is not told.
    for (std::size_t i = 0; i < kInterruptFiles; ++i) {
        if (!listed[i]) {
            std::strncpy(listed_paths[i], path, kPathSize - 1);
            listed_paths[i][kPathSize - 1] = '\0';
            listed[i] = 1;
            break;
        }
    }
    allow_interrupts();
}

void unlist_for_interrupt(const char* path)
{
    hold_interrupts();
    // No break here: a path listed twice is cleared from both slots.
    for (std::size_t i = 0; i < kInterruptFiles; ++i)
        if (listed[i] && std::strcmp(listed_paths[i], path) == 0)
            listed[i] = 0;
    allow_interrupts();
}

void remove_listed_files()
{
    hold_interrupts();
    for (std::size_t i = 0; i < kInterruptFiles; ++i)
        if (listed[i]) {
            remove_file_at_interrupt(listed_paths[i]);
            listed[i] = 0;
        }
    allow_interrupts();
}

void remove_listed_at_interrupt()
{
    for (std::size_t i = 0; i < kInterruptFiles; ++i)
        if (listed[i])
            remove_file_at_interrupt(listed_paths[i]);
}

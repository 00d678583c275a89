// Interrupts on POSIX systems: the signals that end a process, caught
// while files are listed.
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/interrupt_handler.h"

namespace {

// The signals that are sent to end a process, by a user, a terminal, a
// timer or the system: each removes the temporary files first. Not the
// faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP), whose
// default action must stay as it is; SIGPIPE and SIGXFSZ are failed writes
// (prepare_process); SIGKILL and SIGSTOP cannot be caught.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGXCPU, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL,
#ifdef SIGPWR
                                  SIGPWR,  // a power failure, Linux's
#endif
#ifdef SIGSTKFLT
                                  SIGSTKFLT,
#endif
};

// The signal mask from before the outermost hold.
sigset_t mask_before_hold;

// Calls act with each ending signal, the real-time ones included.
template <typename Act>
void for_each_ending_signal(Act act)
{
    for (int signal_number : kEndingSignals)
        act(signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        act(signal_number);
}

sigset_t interrupt_set()
{
    sigset_t set;
    sigemptyset(&set);
    for_each_ending_signal([&set](int signal_number) { sigaddset(&set, signal_number); });
    return set;
}

// Removes the listed files, then lets the signal end the process as it
// would have: with its default action, raised again, which takes effect as
// the handler returns and the signal is no longer blocked. Only
// async-signal-safe calls.
extern "C" void remove_and_end(int signal_number)
{
    int saved = errno;
    remove_listed_at_interrupt();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    raise(signal_number);
    errno = saved;
}

} // namespace

void install_interrupt_handler()
{
    sigset_t all = interrupt_set();
    for_each_ending_signal([&all](int signal_number) {
        // Only a signal left to its default: one ignored is what the caller
        // wants (nohup, a background job), and one with a handler belongs to
        // the program this code runs in (the fuzzers' driver times its runs
        // with SIGALRM).
        struct sigaction action {};
        if (sigaction(signal_number, nullptr, &action) != 0 ||
            (action.sa_flags & SA_SIGINFO) != 0 || action.sa_handler != SIG_DFL)
            return;
        action = {};
        action.sa_handler = remove_and_end;
        action.sa_mask = all;  // one handler at a time
        sigaction(signal_number, &action, nullptr);
    });
}

void block_interrupt_delivery()
{
    sigset_t set = interrupt_set();
    pthread_sigmask(SIG_BLOCK, &set, &mask_before_hold);
}

void unblock_interrupt_delivery()
{
    pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

void remove_file_at_interrupt(const char* path)
{
    unlink(path);
}

// The process on POSIX systems: start-up, a stack of its own, the workers'
// stacks, processors, terminals.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include "platform/interrupts.h"
#include "platform/process.h"

namespace {

// SIGPIPE was ignored when the process started: a closed pipe is then a
// failed write to report, as for any program started so.
bool pipe_signal_ignored;

} // namespace

void prepare_process()
{
    pipe_signal_ignored = std::signal(SIGPIPE, SIG_IGN) == SIG_IGN;
    std::signal(SIGXFSZ, SIG_IGN);
    // A standard descriptor closed by the caller would be the number of the
    // next file opened: standard input read into a spool that is itself,
    // the run's lines written into its output. Each is held open on
    // /dev/null the wrong way round, so that the number is taken and a read
    // or write through it still fails as it would on a closed descriptor.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int null = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

void end_if_pipe_closed(int error)
{
    if (error != EPIPE || pipe_signal_ignored)
        return;
    remove_listed_files();
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    raise(SIGPIPE);
}

namespace {

// Enough for any command: its work areas are on the heap.
constexpr std::size_t kCommandStack = 512 * 1024;

struct CommandCall {
    int (*body)(int argc, char** argv);
    int argc;
    char** argv;
    sigset_t mask;  // the caller's signal mask, which the command takes
    int status;
};

void* run_command_thread(void* argument)
{
    auto* call = static_cast<CommandCall*>(argument);
    pthread_sigmask(SIG_SETMASK, &call->mask, nullptr);
    call->status = call->body(call->argc, call->argv);
    return nullptr;
}

} // namespace

int run_on_own_stack(int (*body)(int argc, char** argv), int argc, char** argv)
{
    // A limit that leaves the process's own stack as large needs no thread,
    // nor the memory a thread takes.
    struct rlimit stack;
    if (getrlimit(RLIMIT_STACK, &stack) == 0 &&
        (stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur >= kCommandStack))
        return body(argc, argv);
    CommandCall call{body, argc, argv, {}, 0};
    sigset_t all;
    sigfillset(&all);
    // This thread takes no signal while the command runs: one it took would
    // cut between the steps the command holds together.
    pthread_sigmask(SIG_BLOCK, &all, &call.mask);
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = pthread_attr_init(&attributes) == 0 &&
                   pthread_attr_setstacksize(&attributes, kCommandStack) == 0 &&
                   pthread_create(&thread, &attributes, run_command_thread, &call) == 0;
    pthread_attr_destroy(&attributes);
    if (started) {
        pthread_join(thread, nullptr);
        return call.status;
    }
    pthread_sigmask(SIG_SETMASK, &call.mask, nullptr);
    return body(argc, argv);
}

namespace {

// A guard page below each stack: a thread that overruns its stack faults
// there rather than writing into its neighbour's.
std::size_t guarded(std::size_t size)
{
    return size + static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

// ThreadSanitizer keeps each thread's state of its own in the thread's
// stack, which it needs far larger: under it threads take the library's.
#if defined(__SANITIZE_THREAD__)
constexpr bool kStacksOfOurOwn = false;
#elif defined(__has_feature)
constexpr bool kStacksOfOurOwn = !__has_feature(thread_sanitizer);
#else
constexpr bool kStacksOfOurOwn = true;
#endif

void* reserve_stacks(std::size_t count, std::size_t size)
{
    if (count == 0 || !kStacksOfOurOwn)
        return nullptr;
    void* stacks = mmap(nullptr, count * guarded(size), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stacks == MAP_FAILED)
        return nullptr;
    std::size_t page = guarded(size) - size;
    for (std::size_t i = 0; i < count; ++i)
        mprotect(static_cast<char*>(stacks) + i * guarded(size), page, PROT_NONE);
    return stacks;
}

void* stack_at(void* stacks, std::size_t index, std::size_t size)
{
    return static_cast<char*>(stacks) + index * guarded(size) + (guarded(size) - size);
}

void release_stacks(void* stacks, std::size_t count, std::size_t size)
{
    if (stacks != nullptr)
        munmap(stacks, count * guarded(size));
}

unsigned processor_count()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

bool is_terminal(std::FILE* stream)
{
    return isatty(fileno(stream)) == 1;
}

void set_binary_mode(std::FILE*) {}

char* raw_command_line()
{
    return nullptr;
}

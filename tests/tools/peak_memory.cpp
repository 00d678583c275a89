// peak_memory COMMAND [ARG...]: runs COMMAND with its standard output sent to
// /dev/null and prints "STATUS PEAK_KIB": its exit status and the peak
// resident memory the kernel accounted to it.
//
// A test cannot take this from its own child: the kernel's figure for a
// process includes the memory of what it was forked from, and a test runner
// is large. This small process forks the command itself.
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: peak_memory COMMAND [ARG...]\n", stderr);
        return 2;
    }
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        std::perror("peak_memory");
        return 2;
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%d %ld\n", code, usage.ru_maxrss);
    return 0;
}

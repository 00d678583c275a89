// spawn_loop RUNS COMMAND [ARG...]: starts COMMAND RUNS times, one after
// another, with its output sent to /dev/null, and prints the median and the
// minimum wall time of one run in microseconds. For start-up costs, which
// are too small to time through a scripting language's process calls.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: spawn_loop RUNS COMMAND [ARG...]\n", stderr);
        return 2;
    }
    int runs = std::atoi(argv[1]);
    int null = open("/dev/null", O_WRONLY);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        pid_t child = fork();
        if (child == 0) {
            dup2(null, STDOUT_FILENO);
            execv(argv[2], argv + 2);
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        auto end = std::chrono::steady_clock::now();
        if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
            std::fprintf(stderr, "spawn_loop: %s failed\n", argv[2]);
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.1f %.1f\n", times[times.size() / 2], times.front());
    return 0;
}

// Interrupts held back and the files they remove, in a child process that
// each signal is allowed to end.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/interrupts.h"

namespace {

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

void touch(const std::string& path)
{
    if (std::FILE* file = std::fopen(path.c_str(), "wb"))
        std::fclose(file);
}

struct Scratch {
    std::string dir;
    Scratch()
    {
        char pattern[] = "/tmp/kwil_interrupts_XXXXXX";
        dir = mkdtemp(pattern) != nullptr ? pattern : "";
    }
    ~Scratch()
    {
        for (const char* name : {"/listed", "/inner", "/outer"})
            std::remove((dir + name).c_str());
        rmdir(dir.c_str());
    }
};

// Runs body in a child process, given the scratch directory and the path
// of a file made there, and returns the child's wait status, or -1 when no
// child could be had.
int child_status(const Scratch& scratch, void (*body)(const std::string& dir,
                                                       const std::string& listed))
{
    std::string listed = scratch.dir + "/listed";
    touch(listed);
    pid_t child = fork();
    if (child == 0) {
        body(scratch.dir, listed);
        _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child ? status : -1;
}

// A hold inside a hold (as making an anonymous temporary file inside a
// caller's held section does) must not let an interrupt through when the
// inner one ends: the interrupt waits for the outermost, and then removes
// the listed file before it ends the process. errno passes through both.
TEST(Interrupts, HoldsNestAndTheOutermostLetsTheSignalThrough)
{
    Scratch scratch;
    ASSERT_FALSE(scratch.dir.empty());
    int status = child_status(scratch, [](const std::string& dir, const std::string& listed) {
        list_for_interrupt(listed.c_str());
        hold_interrupts();
        hold_interrupts();
        raise(SIGTERM);
        errno = ENOSPC;
        allow_interrupts();
        if (errno == ENOSPC && exists(listed))
            touch(dir + "/inner");
        allow_interrupts();
        touch(dir + "/outer");  // never: the signal ended the process
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(exists(scratch.dir + "/inner"));
    EXPECT_FALSE(exists(scratch.dir + "/outer"));
    EXPECT_FALSE(exists(scratch.dir + "/listed"));
}

// A file taken off the list is left alone by an interrupt.
TEST(Interrupts, AnUnlistedFileStays)
{
    Scratch scratch;
    ASSERT_FALSE(scratch.dir.empty());
    int status = child_status(scratch, [](const std::string&, const std::string& listed) {
        list_for_interrupt(listed.c_str());
        unlist_for_interrupt(listed.c_str());
        raise(SIGINT);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(exists(scratch.dir + "/listed"));
}

} // namespace

// Interrupts held back and the files they remove, in a child process that
// each signal is allowed to end.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/interrupts.h"
#include "test_support.h"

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

// Runs body in a child process, given the scratch directory and the path
// of a file made there, and returns the child's wait status, or -1 when no
// child could be had.
int child_status(const ScratchDir& scratch, void (*body)(const std::string& dir,
                                                       const std::string& listed))
{
    std::string dir = scratch.path.string();
    std::string listed = dir + "/listed";
    touch(listed);
    pid_t child = fork();
    if (child == 0) {
        body(dir, listed);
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
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path.empty());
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
    EXPECT_TRUE(exists((scratch.path / "inner").string()));
    EXPECT_FALSE(exists((scratch.path / "outer").string()));
    EXPECT_FALSE(exists((scratch.path / "listed").string()));
}

// A file taken off the list is left alone by an interrupt.
TEST(Interrupts, AnUnlistedFileStays)
{
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    int status = child_status(scratch, [](const std::string&, const std::string& listed) {
        list_for_interrupt(listed.c_str());
        unlist_for_interrupt(listed.c_str());
        raise(SIGINT);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(exists((scratch.path / "listed").string()));
}

} // namespace

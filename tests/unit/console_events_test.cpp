// What the console's events do to a Windows run, tested as the handler's
// choice: wine sends no close, log-off or shut-down event to a program.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/console_events.h"

namespace {

TEST(ConsoleEvents, EveryEventThatEndsAProcessCleansUpAndFails)
{
    const unsigned long events[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT,
                                    CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT};
    for (unsigned long event : events) {
        SCOPED_TRACE(event);
        ConsoleEventAnswer answer = answer_console_event(event);
        EXPECT_TRUE(answer.ends_run);
        // As Windows ends a program that Ctrl-C interrupts: never success.
        EXPECT_EQ(answer.exit_status, static_cast<unsigned long>(STATUS_CONTROL_C_EXIT));
    }
    // Anything else is not for this handler to answer.
    EXPECT_FALSE(answer_console_event(7).ends_run);
}

} // namespace

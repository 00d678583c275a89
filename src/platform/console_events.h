// What a Windows console's events do to a run: the choice the console
// handler makes, apart from the handler, so that it can be tested where no
// such event can be sent (wine sends no close, log-off or shut-down).
#pragma once

// Every event that ends a process (Ctrl-C, Ctrl-Break, the console closed,
// the user logging off, the system shutting down) removes the listed
// files first and ends the run with exit_status, the status Windows gives
// a program that Ctrl-C ends (STATUS_CONTROL_C_EXIT), never 0. Any other
// event is left to the next handler.
struct ConsoleEventAnswer {
    bool ends_run;
    unsigned long exit_status;
};

ConsoleEventAnswer answer_console_event(unsigned long event);

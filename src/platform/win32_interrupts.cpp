// Interrupts on Windows: the console's events, handled on a thread of the
// console's own.
#include "platform/console_events.h"
#include "platform/interrupt_handler.h"
#include "platform/win32_common.h"

namespace {

// A hold is a critical section that the handler enters too, so that it
// never removes a file between the steps a hold keeps together.
CRITICAL_SECTION interrupt_lock;
INIT_ONCE interrupt_lock_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK make_interrupt_lock(PINIT_ONCE, PVOID, PVOID*)
{
    InitializeCriticalSection(&interrupt_lock);
    return TRUE;
}

CRITICAL_SECTION& lock()
{
    InitOnceExecuteOnce(&interrupt_lock_once, make_interrupt_lock, nullptr, nullptr);
    return interrupt_lock;
}

// Removes the listed files and ends the process, for every event that
// ends a run; the lock is never let go, so that nothing more happens.
BOOL WINAPI remove_on_console_event(DWORD event)
{
    ConsoleEventAnswer answer = answer_console_event(event);
    if (!answer.ends_run)
        return FALSE;
    EnterCriticalSection(&lock());
    remove_listed_at_interrupt();
    ExitProcess(static_cast<UINT>(answer.exit_status));
}

} // namespace

ConsoleEventAnswer answer_console_event(unsigned long event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return {true, static_cast<unsigned long>(STATUS_CONTROL_C_EXIT)};
    default:
        return {false, 0};
    }
}

void install_interrupt_handler()
{
    static bool installed = false;
    if (!installed)
        SetConsoleCtrlHandler(remove_on_console_event, TRUE);
    installed = true;
}

void block_interrupt_delivery()
{
    EnterCriticalSection(&lock());
}

void unblock_interrupt_delivery()
{
    LeaveCriticalSection(&lock());
}

void remove_file_at_interrupt(const char* path)
{
    // Converted in a buffer of the handler's own: removing the file must
    // not depend on memory, which may be what ran out.
    wchar_t wide[kPathSize];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, static_cast<int>(kPathSize)) > 0)
        DeleteFileW(wide);
}

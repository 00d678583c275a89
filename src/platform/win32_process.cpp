// The process on Windows: start-up, processors, consoles; the stacks are
// the system's own.
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

#include "platform/interrupt_handler.h"
#include "platform/process.h"
#include "platform/win32_common.h"

void prepare_process()
{
    // No dialog box for a missing drive or a failed device: a plain error.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // Every run that the console's events end ends as they end it, also
    // before a file is listed.
    install_interrupt_handler();
}

void end_if_pipe_closed(int) {}

int run_on_own_stack(int (*body)(int argc, char** argv), int argc, char** argv)
{
    return body(argc, argv);
}

void* reserve_stacks(std::size_t, std::size_t)
{
    return nullptr;
}

void* stack_at(void*, std::size_t, std::size_t)
{
    return nullptr;
}

void release_stacks(void*, std::size_t, std::size_t) {}

unsigned processor_count()
{
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
        unsigned count = 0;
        for (; process_mask != 0; process_mask &= process_mask - 1)
            ++count;
        if (count > 0)
            return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

bool is_terminal(std::FILE* stream)
{
    // _isatty is true for any character device, NUL and a serial port
    // included; only a console has a console mode.
    return is_console(stream);
}

void set_binary_mode(std::FILE* stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}

char* raw_command_line()
{
    const wchar_t* line = GetCommandLineW();
    int bytes = WideCharToMultiByte(CP_ACP, 0, line, -1, nullptr, 0, nullptr, nullptr);
    auto* text = bytes > 0 ? static_cast<char*>(std::malloc(static_cast<std::size_t>(bytes)))
                           : nullptr;
    if (text != nullptr &&
        WideCharToMultiByte(CP_ACP, 0, line, -1, text, bytes, nullptr, nullptr) != bytes) {
        std::free(text);
        text = nullptr;
    }
    return text;
}

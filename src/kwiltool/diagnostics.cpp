#include "kwiltool/diagnostics.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kwiltool/escaped_text.h"
#include "platform/files.h"

namespace {

// Writes "kwiltool: ", the shown path and ": " when there is one, the
// message and then tail, as one line in one write, however long. When the
// line cannot be reserved (the failure may be that memory ran out) it goes
// out in pieces instead.
void print_line(const char* path, const char* format, va_list args, const char* tail)
{
    std::string shown;
    if (path != nullptr) {
        try {
            shown = escape_path(path) + ": ";
        } catch (const std::bad_alloc&) {
            shown = "";
        }
    }
    va_list again;
    va_copy(again, args);
    int message_length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (message_length < 0)
        return;
    std::size_t length = std::strlen("kwiltool: ") + shown.size() +
                         static_cast<std::size_t>(message_length) + std::strlen(tail) + 1;
    auto* line = static_cast<char*>(std::malloc(length + 1));
    if (line == nullptr) {
        std::fputs("kwiltool: ", stderr);
        std::fputs(shown.c_str(), stderr);
        std::vfprintf(stderr, format, args);
        std::fputs(tail, stderr);
        std::fputc('\n', stderr);
    } else {
        int used = std::snprintf(line, length + 1, "kwiltool: %s", shown.c_str());
        used += std::vsnprintf(line + used, length + 1 - static_cast<std::size_t>(used), format,
                               args);
        std::snprintf(line + used, length + 1 - static_cast<std::size_t>(used), "%s\n", tail);
        std::fwrite(line, 1, length, stderr);
        std::free(line);
    }
    std::fflush(stderr);
}

} // namespace

bool report(const char* path, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_line(path, format, args, "");
    va_end(args);
    return false;
}

bool report_error(const char* path, const char* what, int error)
{
    return report(path, "%s: %s", what, std::strerror(error));
}

int usage_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_line(nullptr, format, args, " (see 'kwiltool --help')");
    va_end(args);
    return kUsageError;
}

namespace {

int kept_write_error;

} // namespace

void emit(std::FILE* out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    errno = 0;
    int written = std::vfprintf(out, format, args);
    va_end(args);
    // Windows' C runtime may count the bytes as written and only mark the
    // stream, errno unset.
    if ((written < 0 || std::ferror(out)) && kept_write_error == 0)
        kept_write_error = last_system_error();
}

int first_write_error()
{
    return kept_write_error;
}

int failed_errno()
{
    return errno != 0 ? errno : EIO;
}

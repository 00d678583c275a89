#include "kwiltool/diagnostics.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kwiltool/escaped_text.h"

namespace {

// Writes "kwiltool: ", the shown path and ": " when there is one, the
// message and then tail, as one line in one write. Without a path nothing
// is reserved: the line for a failed reservation must still get out.
void print_line(const char* path, const char* format, va_list args, const char* tail)
{
    char message[2048];
    std::vsnprintf(message, sizeof message, format, args);
    std::string shown = path != nullptr ? escape_path(path) + ": " : std::string();
    char line[4096];
    int length = std::snprintf(line, sizeof line, "kwiltool: %s%s%s\n", shown.c_str(), message,
                               tail);
    if (length < 0)
        return;
    auto size = static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length)
                                                                : sizeof line - 1;
    line[size - 1] = '\n';  // a line cut to fit still ends as one
    std::fwrite(line, 1, size, stderr);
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

int failed_errno()
{
    return errno != 0 ? errno : EIO;
}

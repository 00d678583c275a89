#include "kwiltool/diagnostics.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kwiltool/escaped_text.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/writing.h"

namespace {

// The failure keep_failures keeps: its path, when it names one, and its
// message, as given.
struct KeptFailure {
    bool keeping;
    bool said;
    bool has_path;
    std::string path;
    std::string message;
};

KeptFailure kept_failure;

void keep_failure(const char* path, const char* message)
{
    if (!kept_failure.keeping || kept_failure.said)
        return;
    try {
        kept_failure.path = path != nullptr ? path : "";
        kept_failure.message = message;
        kept_failure.has_path = path != nullptr;
        kept_failure.said = true;
    } catch (const std::bad_alloc&) {
        // Said on standard error all the same; its words go without.
    }
}

// Writes "kwiltool: ", the shown path and ": " when there is one, then
// the shown path within and ": " when there is one, the message and then
// tail, as one line in one write, however long. When the line cannot be
// reserved (the failure may be that memory ran out) it goes out in pieces
// instead. A failure's words are kept too, where keep_failures asks.
void print_line(const char* path, const char* within, const char* format, va_list args,
                const char* tail, const char* program = "kwiltool: ", bool failure = false)
{
    std::string shown;
    try {
        for (const char* part : {path, within})
            if (part != nullptr)
                shown += escape_path(part) + ": ";
    } catch (const std::bad_alloc&) {
        shown = "";
    }
    va_list again;
    va_copy(again, args);
    int message_length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (message_length < 0)
        return;
    auto* message = static_cast<char*>(std::malloc(static_cast<std::size_t>(message_length) + 1));
    if (message == nullptr) {
        // Out of memory: the line in pieces, as it stands.
        put_text(stderr, program);
        put_text(stderr, shown.c_str());
        vprint_text(stderr, format, args);
        put_text(stderr, tail);
        put_text(stderr, "\n");
        std::fflush(stderr);
        return;
    }
    std::vsnprintf(message, static_cast<std::size_t>(message_length) + 1, format, args);
    if (failure)
        keep_failure(path, message);
    // Whatever the message carries (an option as typed, a value), no
    // control character of it reaches the terminal, nor ends the line early.
    std::string line;
    try {
        line = program + shown + escape_controls(message) + tail + "\n";
    } catch (const std::bad_alloc&) {
        line.clear();
    }
    if (line.empty()) {
        put_text(stderr, program);
        put_text(stderr, message);
        put_text(stderr, tail);
        put_text(stderr, "\n");
    } else {
        write_text(stderr, line.data(), line.size());
    }
    std::free(message);
    std::fflush(stderr);
}

} // namespace

void keep_failures()
{
    kept_failure.keeping = true;
}

std::string take_failure(const char* about)
{
    if (!kept_failure.said)
        return "";
    kept_failure.said = false;
    if (kept_failure.has_path && (about == nullptr || kept_failure.path != about))
        return kept_failure.path + ": " + kept_failure.message;
    return kept_failure.message;
}

bool report(const char* path, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_line(path, nullptr, format, args, "", "kwiltool: ", true);
    va_end(args);
    return false;
}

bool report_output(const char* input, const char* output, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_line(input != nullptr ? input : output, input != nullptr ? output : nullptr, format,
               args, "", "kwiltool: ", true);
    va_end(args);
    return false;
}

bool report_error(const char* path, const char* what, int error)
{
    // Output to a pipe whose reader has gone (| head) ends as it ends cat
    // and gzip: nothing to say to a reader that has what it wanted.
    end_if_pipe_closed(error);
    return report(path, "%s: %s", what, std::strerror(error));
}

bool report_output_error(const char* input, const char* output, const char* what, int error)
{
    end_if_pipe_closed(error);
    return report_output(input, output, "%s: %s", what, std::strerror(error));
}

void tell(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_line(nullptr, nullptr, format, args, "", "");
    va_end(args);
}

std::string saved_share(std::uint64_t container_bytes, std::uint64_t file_bytes)
{
    if (file_bytes == 0)
        return "-";
    double saved = 1.0 - static_cast<double>(container_bytes) / static_cast<double>(file_bytes);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", saved * 100.0);
    return text;
}

void tell_sizes(const char* from, const char* to, std::uint64_t from_bytes,
                std::uint64_t to_bytes, bool packing)
{
    // Told of a file already in place: no lack of memory may turn that
    // into a failure. The line goes without its names then.
    try {
        std::string saved = packing ? saved_share(to_bytes, from_bytes)
                                    : saved_share(from_bytes, to_bytes);
        tell("%s -> %s: %llu -> %llu bytes%s%s%s", escape_path(from).c_str(),
             escape_path(to).c_str(), static_cast<unsigned long long>(from_bytes),
             static_cast<unsigned long long>(to_bytes), saved == "-" ? "" : ", ",
             saved == "-" ? "" : saved.c_str(), saved == "-" ? "" : " saved");
    } catch (const std::bad_alloc&) {
        tell("%llu -> %llu bytes", static_cast<unsigned long long>(from_bytes),
             static_cast<unsigned long long>(to_bytes));
    }
}

bool report_open_error(const char* path, const char* what, int error)
{
    // A socket gives ENXIO; a link where a walk found a file, ELOOP.
    if (error == EINVAL || error == ENXIO || error == ELOOP)
        return report(path, "%s: not a regular file", what);
    return report_error(path, what, error);
}

bool report_temporary_error(int error)
{
    end_if_pipe_closed(error);
    return report(nullptr, "temporary directory %s: cannot write: %s",
                  escape_path(temporary_directory()).c_str(), std::strerror(error));
}

int usage_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_line(nullptr, nullptr, format, args, " (see 'kwiltool --help')");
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
    int written = vprint_text(out, format, args);
    va_end(args);
    // Windows' C runtime may count the bytes as written and only mark the
    // stream, errno unset.
    if ((written < 0 || std::ferror(out)) && kept_write_error == 0)
        kept_write_error = failed_errno();
}

int first_write_error()
{
    return kept_write_error;
}

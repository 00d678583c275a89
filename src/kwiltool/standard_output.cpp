#include "kwiltool/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "kwiltool/diagnostics.h"
#include "kwiltool/escaped_text.h"
#include "kwil/same_file.h"
#include "platform/files.h"

int close_standard_output(int status, bool reported)
{
    bool failed_before = std::ferror(stdout) != 0;
    // What is still buffered is written by a flush of its own first: the
    // flush sets errno where it fails, where a close may not.
    errno = 0;
    bool close_failed = std::fflush(stdout) != 0;
    int close_error = close_failed ? failed_errno() : 0;
    if (std::fclose(stdout) != 0 && !close_failed) {
        close_failed = true;
        close_error = errno;
    }
    if (!failed_before && !close_failed)
        return status;
    if (failed_before && reported)
        return kFailure;
    // An earlier failure leaves no errno of its own when the close
    // succeeds: the first failed write kept it.
    int error = close_failed && close_error != 0 ? close_error : first_write_error();
    if (error != 0)
        report_error("standard output", "cannot write", error);
    else
        report("standard output", "cannot write");
    return kFailure;
}

bool standard_output_allowed(const RunFiles& run)
{
    FileHandle handle = handle_of(stdout);
    FileSide side = side_of(handle);
    char* path = static_cast<char*>(std::malloc(kPathSize));
    const char* name =
        path != nullptr && system_path_of(handle, path, kPathSize) ? base_name(path) : "";
    const RunFile* file = run_file_at(run, side, name);
    std::free(path);
    if (file == nullptr)
        return true;
    if (run.files.size() == 1)
        return report("standard output", "is the container itself");
    return report("standard output", "is %s, a container of this run",
                  escape_path(file->path).c_str());
}

bool standard_output_allowed(std::span<char*> containers)
{
    RunFiles run;
    for (const char* container : containers)
        add_run_input(run, container);
    return standard_output_allowed(run);
}

bool apart_from_standard_output(const Input& input, const char* itself)
{
    if (same_file(side_of(handle_of(stdout)), input.side))
        return report("standard output", "is %s", itself);
    return true;
}

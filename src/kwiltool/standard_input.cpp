/*
 * Spools standard input into a temporary file that can be read by position, and refuses a terminal
 * as a container through a separate check that reads nothing.
 */
#include "kwiltool/standard_input.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "kwiltool/diagnostics.h"
#include "kwiltool/input.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/writing.h"

std::FILE* spool_standard_input(std::uint64_t* size)
{
    errno = 0;
    std::FILE* spool = open_anonymous_temp();
    if (spool == nullptr) {
        report_temporary_error(failed_errno());
        return nullptr;
    }
    set_binary_mode(stdin);
    std::vector<char> buffer(256 * 1024);
    std::uint64_t copied = 0;
    bool written = true;
    int error = 0;
    // Up to the first short read, the end or a failure: a terminal's end
    // of input (Ctrl-D) is not asked for twice, as a read after it would.
    for (std::size_t got = buffer.size(); written && got == buffer.size();) {
        // With 600 KiB piped in, the reads give 256, 256 and 88 KiB, and the short third one ends
        // the loop; with exactly 512 KiB the third gives 0 and nothing is written for it.
        got = std::fread(buffer.data(), 1, buffer.size(), stdin);
        if (std::ferror(stdin)) {
            error = failed_errno();
            break;
        }
        errno = 0;
        ByteSpan span{buffer.data(), got};
        written = got == 0 || write_spans(spool, &span, 1);
        copied += got;
    }
    if (!written)
        error = failed_errno();
    if (error == 0) {
        errno = 0;
        // Bytes still buffered may fail to reach the file only at this flush, so its failure
        // counts as one of writing.
        if (std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0)
            written = false, error = failed_errno();
    }
    if (error == 0) {
        *size = copied;
        return spool;
    }
    std::fclose(spool);
    // A failed read leaves written true, so this flag tells which side to name.
    if (written)
        report_error("standard input", "cannot read", error);
    else
        report_temporary_error(error);
    return nullptr;
}

bool standard_input_allowed(std::span<char*> containers)
{
    if (std::none_of(containers.begin(), containers.end(), names_standard_input) ||
        !is_terminal(stdin))
        return true;
    return report("standard input", "is a terminal: a container is read from a file or a pipe");
}

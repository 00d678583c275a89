/*
 * Takes a container's output from choosing its destination to keeping or dropping the file.
 * begin_container_output gives the stream to write to, written_reported turns the conversion's
 * outcome into a message and a bool, and settle_container_output commits or abandons the file by
 * that bool.
 */
#include "kwiltool/container_output.h"

#include <cerrno>
#include <cstring>

#include "kwiltool/diagnostics.h"
#include "platform/files.h"
#include "platform/places.h"

namespace {

// The same stream buffer as kwil2file's output.
constexpr std::size_t kOutputBuffer = 256 * 1024;

} // namespace

std::FILE* begin_container_output(const Input& container, const char* name,
                                  const ContainerOutputWanted& wanted, Output& output,
                                  std::vector<char>& buffer)
{
    // Standard output needs no place chosen: output and buffer stay as the caller gave them.
    if (wanted.to_stdout)
        return stdout;
    // The file's name comes from within the container, or from -o: every
    // message about it names the container first.
    RunInputs inputs{&container.side, "the container itself", wanted.run,
                     "a container of this run", container.name, false};
    DirectoryMaker maker = directory_teller(container.name, wanted.verbose);
    bool chosen =
        wanted.output == nullptr
            ? choose_stored_output(wanted.dir, name, wanted.name_words, wanted.force, inputs,
                                   &output, &maker)
            : choose_output(path_below(wanted.dir, wanted.output).c_str(), wanted.force, inputs,
                            &output);
    std::FILE* written_to = chosen ? output_begin(output) : nullptr;
    if (written_to == nullptr)
        return nullptr;
    // setvbuf must come before anything is written to the stream. The stream goes on using this
    // memory, so the caller's buffer must neither be resized nor destroyed until the stream is
    // closed.
    buffer.resize(kOutputBuffer);
    std::setvbuf(written_to, buffer.data(), _IOFBF, buffer.size());
    return written_to;
}

bool written_reported(Outcome outcome, int error, const char* what, const char* written,
                      bool to_stdout)
{
    // Bytes still buffered may fail only now, so success waits for the flush. After an earlier
    // failure it is skipped, which keeps that failure's own error.
    if (to_stdout && outcome == Outcome::converted && std::fflush(stdout) != 0) {
        outcome = Outcome::write_failed;
        error = failed_errno();
    }
    switch (outcome) {
    case Outcome::converted:
        return true;
    case Outcome::read_failed:
        return report_error(what, "cannot read", error);
    case Outcome::write_failed:
        return report_output_error(what, written, "cannot write", error);
    case Outcome::no_memory:
        return report(what, "%s", std::strerror(ENOMEM));
    }
    return false;
}

bool settle_container_output(bool written, Output& output, const ContainerOutputWanted& wanted,
                             const char* what)
{
    if (!written) {
        output_abandon(output);
        return false;
    }
    // The path is reserved in the run before the commit, but the output is added only once the
    // commit has succeeded.
    if (wanted.run != nullptr)
        reserve_run_output(*wanted.run, output.place.path, what);
    // A file that was there before keeps its mode; a new one gets the mode for new files.
    bool ok = output_commit(output, wanted.force,
                            output.existed ? output.existing_mode : new_file_mode());
    if (ok && wanted.run != nullptr)
        add_run_output(*wanted.run);
    return ok;
}

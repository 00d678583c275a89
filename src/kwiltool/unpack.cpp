#include "kwiltool/unpack.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kwil/container_format.h"
#include "kwil/convert.h"
#include "kwil/record_reader.h"
#include "kwiltool/container_facts.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/input.h"
#include "kwiltool/standard_output.h"
#include "kwiltool/progress.h"
#include "kwiltool/publish.h"
#include "kwiltool/record_verdict.h"
#include "platform/files.h"

namespace {

// The same stream buffer as kwil2file's output.
constexpr std::size_t kOutputBuffer = 256 * 1024;

// The records not ok that unpack names, each on a line of its own, for each
// container: a damaged or foreign file would otherwise fill the terminal
// with thousands. check names them all.
constexpr std::size_t kRecordLines = 10;

// unpack's tally of the records as the converter writes them, and what it
// needs to name one that is not ok in check's words.
struct UnpackTally {
    const char* what;  // the container, as messages name it
    ContainerSource container;
    bool quiet;
    std::size_t records;
    std::size_t not_ok;
    std::uint64_t output_bytes;
    Progress progress;
    RecordInflater inflater;
    std::array<std::uint8_t, kWindowSize> window;
    std::array<std::uint8_t, kBlockSize + 1> block_and_spare;
};

// A record that is not ok is read once more, as check reads it, for check's
// words: rare, and the converter's own reading stays the only one whose
// bytes are written.
void record_written(void* context, std::size_t index, std::uint32_t offset, RecordStatus status,
                    std::size_t bytes)
{
    auto* tally = static_cast<UnpackTally*>(context);
    ++tally->records;
    tally->output_bytes += bytes;
    progress_update(tally->progress, offset);
    if (status == RecordStatus::complete)
        return;
    ++tally->not_ok;
    if (tally->quiet || tally->not_ok > kRecordLines)
        return;
    std::string words = "unreadable";
    bool inflater_ready = tally->inflater.started || inflater_start(tally->inflater) == Z_OK;
    if (inflater_ready) {
        CheckedRecord checked = check_record(tally->container, offset, tally->window,
                                             tally->block_and_spare, tally->inflater);
        if (checked.read.status != RecordStatus::read_error &&
            checked.read.status != RecordStatus::no_memory)
            words = record_verdict(checked);
    }
    // The line goes where the progress line stood, which is then drawn again.
    progress_clear(tally->progress);
    report(tally->what, "record %zu: %s", index, words.c_str());
}

// Where the request has container's source written: standard output, or
// output's temporary file, at the output given or the stored name, which
// no input or earlier output of the run may be, buffered in buffer as
// kwil2file's output is. Null, reported, when refused or not begun.
std::FILE* begin_unpack_output(const Input& container, const ContainerFacts& facts,
                               const UnpackRequest& request, Output& output,
                               std::vector<char>& buffer)
{
    if (request.to_stdout)
        return stdout;
    // The file's name comes from within the container, or from -o: every
    // message about it names the container first.
    RunInputs inputs{&container.side, "the container itself", request.run,
                     "a container of this run", container.name, false};
    DirectoryMaker maker = directory_teller(container.name, request.verbose);
    bool chosen =
        request.output == nullptr
            ? choose_stored_output(request.dir, facts.header.file_name, request.force, inputs,
                                   &output, &maker)
            : choose_output(path_below(request.dir, request.output).c_str(), request.force,
                            inputs, &output);
    std::FILE* written_to = chosen ? output_begin(output) : nullptr;
    if (written_to == nullptr)
        return nullptr;
    buffer.resize(kOutputBuffer);
    std::setvbuf(written_to, buffer.data(), _IOFBF, buffer.size());
    return written_to;
}

// As check reports them, before the records: the file is still written,
// and the run is not ok.
void report_cut_short(const char* what, const ContainerFacts& facts)
{
    if (facts.header_short)
        report(what, "header: %s", header_fault(facts).c_str());
    if (facts.table_short)
        report(what, "table: %s", table_fault(facts).c_str());
}

// Converts container's records onto written_to as kwil2file does, tally
// told of each, and, unless quiet, counts the records not ok beyond those
// named. Returns how it ended, the errno value of a failure in *error.
Outcome convert_tallied(const Input& container, const ContainerFacts& facts, bool quiet,
                        std::FILE* written_to, UnpackTally& tally, int* error)
{
    tally.what = container.name;
    tally.container = file_source(container.file, container.size);
    tally.quiet = quiet;
    tally.progress = progress_start(container.name, container.size, !quiet);
    RecordWatch watch{record_written, &tally};
    errno = 0;
    Outcome outcome = convert_file_records(container.file, container.size,
                                           facts.header.record_count, written_to, &watch);
    *error = failed_errno();
    progress_end(tally.progress);
    inflater_end(tally.inflater);
    if (!quiet && tally.not_ok > kRecordLines) {
        std::size_t more = tally.not_ok - kRecordLines;
        report(container.name, "... and %zu more record%s not ok (kwiltool check lists them all)",
               more, more == 1 ? "" : "s");
    }
    return outcome;
}

// Reports how the conversion of the container what onto written ended,
// standard output flushed first where it went there; true when converted.
bool conversion_reported(Outcome outcome, int error, const char* what, const char* written,
                         bool to_stdout)
{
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

// Puts the file written from the container what in place, as one of the
// run's outputs, when converted; else abandons it. Returns whether it
// stands.
bool settle_output(bool converted, Output& output, const UnpackRequest& request,
                   const char* what)
{
    if (!converted) {
        output_abandon(output);
        return false;
    }
    if (request.run != nullptr)
        reserve_run_output(*request.run, output.place.path, what);
    // A file replaced keeps its mode; a new one gets what kwil2file's would.
    bool ok = output_commit(output, request.force,
                            output.existed ? output.existing_mode : new_file_mode());
    if (ok && request.run != nullptr)
        add_run_output(*request.run);
    return ok;
}

} // namespace

bool unpack_container(const char* path, const UnpackRequest& request)
{
    Input container;
    if (!open_input(path, {"cannot open", nullptr}, &container))
        return false;
    const char* what = container.name;
    ContainerFacts facts;
    auto output_storage = std::make_unique<Output>();  // a place is large for a small stack
    Output& output = *output_storage;
    std::vector<char> buffer;
    std::FILE* written_to = nullptr;
    // What no output may be: the container, or the file standard input is.
    if (!read_container_facts(container, &facts) ||
        (request.to_stdout && !apart_from_standard_output(container, "the container itself")) ||
        (written_to = begin_unpack_output(container, facts, request, output, buffer)) ==
            nullptr) {
        close_input(container);
        return false;
    }
    if (!request.quiet)
        report_cut_short(what, facts);
    auto tally_storage = std::make_unique<UnpackTally>();  // its areas are large for a small stack
    UnpackTally& tally = *tally_storage;
    int error = 0;
    Outcome outcome = convert_tallied(container, facts, request.quiet, written_to, tally, &error);
    close_input(container);
    const char* written = request.to_stdout ? "standard output" : output.place.path;
    bool ok = conversion_reported(outcome, error, what, written, request.to_stdout);
    if (!request.to_stdout)
        ok = settle_output(ok, output, request, what);
    if (ok && request.verbose)
        tell_sizes(what, written, container.size, tally.output_bytes, false);
    bool whole = header_and_table_whole(facts);
    if (ok && (tally.not_ok > 0 || !whole) && request.quiet)
        report(what, "%zu of %zu %s not ok%s%s", tally.not_ok, tally.records,
               tally.records == 1 ? "record" : "records", whole ? "" : "; ",
               cut_short_words(facts));
    return ok && tally.not_ok == 0 && whole;
}

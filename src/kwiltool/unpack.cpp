#include "kwiltool/unpack.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kwil/container_format.h"
#include "kwil/convert.h"
#include "kwil/record_reader.h"
#include "kwiltool/container_facts.h"
#include "kwiltool/container_output.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/input.h"
#include "kwiltool/standard_output.h"
#include "kwiltool/progress.h"
#include "kwiltool/publish.h"
#include "kwiltool/record_verdict.h"
#include "platform/files.h"

namespace {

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

// What the request asks of the file a container gives.
ContainerOutputWanted wanted_of(const UnpackRequest& request)
{
    return {request.dir,   request.output,  request.to_stdout,
            request.force, request.verbose, request.run, "stored name"};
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
        (written_to = begin_container_output(container, facts.header.file_name,
                                             wanted_of(request), output, buffer)) == nullptr) {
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
    bool ok = written_reported(outcome, error, what, written, request.to_stdout);
    if (!request.to_stdout)
        ok = settle_container_output(ok, output, wanted_of(request), what);
    if (ok && request.verbose)
        tell_sizes(what, written, container.size, tally.output_bytes, false);
    bool whole = header_and_table_whole(facts);
    if (ok && (tally.not_ok > 0 || !whole) && request.quiet)
        report(what, "%zu of %zu %s not ok%s%s", tally.not_ok, tally.records,
               tally.records == 1 ? "record" : "records", whole ? "" : "; ",
               cut_short_words(facts));
    return ok && tally.not_ok == 0 && whole;
}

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
#include "kwil/name_rules.h"
#include "kwil/record_reader.h"
#include "kwil/same_file.h"
#include "kwiltool/check.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/escaped_text.h"
#include "kwiltool/progress.h"
#include "kwiltool/publish.h"
#include "kwiltool/standard_input.h"
#include "platform/files.h"

namespace {

// The same stream buffer as kwil2file's output.
constexpr std::size_t kOutputBuffer = 256 * 1024;

// The records not ok that unpack names, each on a line of its own, for each
// container: a damaged or foreign file would otherwise fill the terminal
// with thousands. check names them all.
constexpr std::size_t kRecordLines = 10;

// What unpack learns of the records as the converter writes them.
struct Watching {
    const char* what;  // the container, as messages name it
    ContainerSource container;
    bool quiet;
    std::size_t records;
    std::size_t not_ok;
    std::uint64_t output_bytes;
    Progress progress;
    RecordInflater inflater;
    std::array<std::uint8_t, kWindowSize> window;
    std::array<std::uint8_t, kBlockSize + 1> room;
};

// A record that is not ok is read once more, as check reads it, for check's
// words: rare, and the converter's own reading stays the only one whose
// bytes are written.
void record_written(void* context, std::size_t index, std::uint32_t offset, RecordStatus status,
                    std::size_t bytes)
{
    auto* watching = static_cast<Watching*>(context);
    ++watching->records;
    watching->output_bytes += bytes;
    progress_update(watching->progress, offset);
    if (status == RecordStatus::complete)
        return;
    ++watching->not_ok;
    if (watching->quiet || watching->not_ok > kRecordLines)
        return;
    std::string words = "unreadable";
    bool inflater_ready = watching->inflater.started ||
                          inflater_start(watching->inflater) == Z_OK;
    if (inflater_ready) {
        CheckedRecord checked = check_record(watching->container, offset, watching->window,
                                             watching->room, watching->inflater);
        if (checked.read.status != RecordStatus::read_error &&
            checked.read.status != RecordStatus::no_memory)
            words = record_verdict(checked);
    }
    // The line goes where the progress line stood, which is then drawn again.
    progress_clear(watching->progress);
    report(watching->what, "record %zu: %s", index, words.c_str());
}

} // namespace

bool unpack_container(const char* path, const UnpackRequest& request)
{
    bool from_stdin = std::strcmp(path, "-") == 0;
    const char* what = from_stdin ? "standard input" : path;
    std::uint64_t size = 0;
    std::FILE* container =
        from_stdin ? spool_standard_input(&size) : open_for_reading(path, &size);
    if (container == nullptr && from_stdin)
        return false;  // said already, of the side that failed
    if (container == nullptr)
        return report_open_error(what, "cannot open", failed_errno());
    std::array<std::uint8_t, kHeaderSize> header_area;
    std::size_t header_read = 0;
    if (!read_at(container, 0, header_area.data(), header_area.size(), &header_read)) {
        int error = failed_errno();
        std::fclose(container);
        return report_error(what, "cannot read", error);
    }
    ContainerHeader header = parse_header(std::span(header_area.data(), header_read));
    // As check says: the file is still written, and the run is not ok.
    bool header_short = header_read < kHeaderSize;
    bool table_short = !header_short && entries_supplied(header.record_count, size) <
                                            header.record_count;

    // What no output may be: the container, or the file standard input is.
    FileSide original = side_of(handle_of(from_stdin ? stdin : container));
    if (request.to_stdout && same_file(side_of(handle_of(stdout)), original)) {
        std::fclose(container);
        return report("standard output", "is the container itself");
    }
    // No output of the run is one of its containers, however named.
    auto held = std::make_unique<Output>();  // a place is large for a small stack
    Output& output = *held;
    std::FILE* written_to = stdout;
    std::vector<char> buffer;
    if (!request.to_stdout) {
        RunInputs inputs{&original, "the container itself", request.run,
                         "a container of this run"};
        DirectoryMaker maker = directory_teller(what, request.verbose);
        bool chosen =
            request.output == nullptr
                ? choose_stored_output(what, request.dir, header.file_name, request.force,
                                       inputs, &output, &maker)
                : choose_output(path_below(request.dir, request.output).c_str(), request.force,
                                inputs, &output);
        if (!chosen || (written_to = output_begin(output)) == nullptr) {
            std::fclose(container);
            return false;
        }
        buffer.resize(kOutputBuffer);
        std::setvbuf(written_to, buffer.data(), _IOFBF, buffer.size());
    }

    // As check reports them: before the records.
    if (header_short && !request.quiet)
        report(what, "header: outside limits: cut short at %zu of %zu bytes", header_read,
               kHeaderSize);
    if (table_short && !request.quiet)
        report(what, "table: outside limits: the file holds %zu of %lu entries",
               entries_supplied(header.record_count, size),
               static_cast<unsigned long>(header.record_count));

    auto watched = std::make_unique<Watching>();  // its areas are large for a small stack
    Watching& watching = *watched;
    watching.what = what;
    watching.container = file_source(container, size);
    watching.quiet = request.quiet;
    watching.progress = progress_start(what, size, !request.quiet);
    RecordWatch watch{record_written, &watching};
    errno = 0;
    Outcome outcome =
        convert_file_records(container, size, header.record_count, written_to, &watch);
    int error = failed_errno();
    progress_end(watching.progress);
    inflater_end(watching.inflater);
    std::size_t records = watching.records, not_ok = watching.not_ok;
    if (!request.quiet && not_ok > kRecordLines) {
        std::size_t more = not_ok - kRecordLines;
        report(what, "... and %zu more record%s not ok (kwiltool check lists them all)", more,
               more == 1 ? "" : "s");
    }
    std::fclose(container);

    if (request.to_stdout && outcome == Outcome::converted && std::fflush(stdout) != 0) {
        outcome = Outcome::write_failed;
        error = failed_errno();
    }
    const char* written = request.to_stdout ? "standard output" : output.place.path;
    bool ok = false;
    switch (outcome) {
    case Outcome::converted:
        ok = true;
        break;
    case Outcome::read_failed:
        report_error(what, "cannot read", error);
        break;
    case Outcome::write_failed:
        report_error(written, "cannot write", error);
        break;
    case Outcome::no_memory:
        report(what, "%s", std::strerror(ENOMEM));
        break;
    }
    if (!request.to_stdout && ok) {
        if (request.run != nullptr)
            reserve_run_output(*request.run, output.place.path, what);
        // A file replaced keeps its mode; a new one gets what kwil2file's would.
        ok = output_commit(output, request.force,
                           output.existed ? output.existing_mode : new_file_mode());
        if (ok && request.run != nullptr)
            add_run_output(*request.run);
    } else if (!request.to_stdout)
        output_abandon(output);
    if (ok && request.verbose)
        tell_sizes(what, written, size, watching.output_bytes, false);
    if (ok && (not_ok > 0 || header_short || table_short) && request.quiet)
        report(what, "%zu of %zu %s not ok%s%s", not_ok, records,
               records == 1 ? "record" : "records", header_short ? "; header cut short" : "",
               table_short ? "; table cut short" : "");
    return ok && not_ok == 0 && !header_short && !table_short;
}

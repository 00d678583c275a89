#include "unpack.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "container_format.h"
#include "convert.h"
#include "escaped_text.h"
#include "output_name.h"
#include "platform.h"
#include "progress.h"
#include "record_reader.h"
#include "standard_input.h"

namespace {

// The same stream buffer as kwil2file's output.
constexpr std::size_t kOutputBuffer = 256 * 1024;

// Prints "kwiltool: WHAT: message" on standard error and returns false.
bool fail(const char* what, const char* format, ...)
{
    char message[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // The container's path as the user gave it, but never a control byte
    // of it to the terminal; one write, so that runs sharing standard
    // error do not interleave.
    std::fprintf(stderr, "kwiltool: %s: %s\n", escape_text(what).text.c_str(), message);
    return false;
}

int failed_errno()
{
    return errno != 0 ? errno : EIO;
}

// What unpack learns of the records as the converter writes them.
struct Watching {
    const char* what;  // the container, as messages name it
    std::FILE* container;
    std::uint64_t size;
    bool quiet;
    std::size_t records;
    std::size_t not_ok;
    Progress progress;
    RecordInflater inflater;
    std::array<std::uint8_t, kWindowSize> window;
    std::array<std::uint8_t, kBlockSize + 1> room;
};

// A record that is not ok is read once more, as check reads it, for check's
// words: rare, and the converter's own reading stays the only one whose
// bytes are written.
void record_written(void* context, std::size_t index, std::uint32_t offset, RecordStatus status)
{
    auto* watching = static_cast<Watching*>(context);
    ++watching->records;
    progress_update(watching->progress, offset);
    if (status == RecordStatus::complete)
        return;
    ++watching->not_ok;
    if (watching->quiet)
        return;
    std::string words = "unreadable";
    bool inflater_ready = watching->inflater.started ||
                          inflater_start(watching->inflater) == Z_OK;
    if (inflater_ready) {
        CheckedRecord checked = check_record(watching->container, watching->size, offset,
                                             watching->window, watching->room,
                                             watching->inflater);
        if (checked.read.status != RecordStatus::read_error &&
            checked.read.status != RecordStatus::no_memory)
            words = record_verdict(checked);
    }
    if (watching->progress.shown) {
        // The line goes where the progress line stood, which is then drawn again.
        std::fprintf(stderr, "\r%40s\r", "");
        watching->progress.next_update = 0;
    }
    std::fprintf(stderr, "kwiltool: %s: record %zu: %s\n", watching->what, index, words.c_str());
}

// A drive letter and a colon start an absolute path only on Windows.
bool is_absolute(const char* path)
{
    bool drive = kPlatformNameRules == NameRules::windows &&
                 ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                 path[1] == ':';
    return path[0] == '/' || (kPlatformNameRules == NameRules::windows && path[0] == '\\') ||
           drive;
}

std::string below(const char* dir, const char* name)
{
    if (dir == nullptr || is_absolute(name))
        return name;
    std::string path = dir;
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    return path + name;
}

// Where the output goes and whether it may be written there: the stored
// name under the name rules, below the output directory without links,
// the directory it goes in then held in spot; or the user's -o NAME, which
// only must not be the container, used as a path. Once true, release_spot
// is due.
bool choose_target(const char* path, const char* what, const char* stored, std::FILE* container,
                   const UnpackRequest& request, OutputSpot* spot)
{
    bool exists = false;
    spot->dir = -1;
    if (request.output == nullptr) {
        std::string shown = escape_text(stored).text;
        if (stored_name_refused(stored))
            return fail(what, "stored name '%s' refused: it must name a file below the output "
                              "directory", shown.c_str());
        errno = 0;
        OutputState state = output_state(request.dir, stored, container, spot);
        if (state == OutputState::refused)
            return fail(what, "stored name '%s' refused: %s", shown.c_str(),
                        std::strerror(failed_errno()));
        exists = state == OutputState::present;
    } else {
        std::string target = below(request.dir, request.output);
        if (target.size() >= sizeof spot->path)
            return fail(what, "cannot write '%s': %s", target.c_str(),
                        std::strerror(ENAMETOOLONG));
        std::memcpy(spot->path, target.c_str(), target.size() + 1);
        if (std::strcmp(path, "-") != 0 && same_file(path, spot->path))
            return fail(what, "'%s' is the container itself", spot->path);
        // Not even with -f: the move would put a file in the place of a
        // device, a FIFO or a socket.
        if (path_is_special(spot->path))
            return fail(what, "'%s' is not a regular file", escape_text(spot->path).text.c_str());
        exists = path_exists(spot->path);
    }
    // Another container of the same run is no output, even with -f: a later
    // one would be replaced before it is read.
    for (int i = 0; exists && i < request.container_count; ++i) {
        const char* other = request.containers[i];
        if (std::strcmp(other, "-") != 0 && same_file(other, spot->path)) {
            release_spot(*spot);
            return fail(what, "'%s' is a container of this run",
                        escape_text(spot->path).text.c_str());
        }
    }
    if (exists && !request.force) {
        release_spot(*spot);
        return fail(what, "%s exists (use -f to replace it)", escape_text(spot->path).text.c_str());
    }
    return true;
}

} // namespace

bool unpack_container(const char* path, const UnpackRequest& request)
{
    bool from_stdin = std::strcmp(path, "-") == 0;
    const char* what = from_stdin ? "standard input" : path;
    std::uint64_t size = 0;
    std::FILE* container = from_stdin ? spool_standard_input(&size) : open_container(path, &size);
    if (container == nullptr)
        return fail(what, from_stdin ? "cannot read: %s" : "cannot open: %s",
                    std::strerror(failed_errno()));
    std::array<std::uint8_t, kHeaderSize> header_area;
    std::size_t header_read = 0;
    if (!read_at(container, 0, header_area.data(), header_area.size(), &header_read)) {
        int saved = failed_errno();
        std::fclose(container);
        return fail(what, "cannot read: %s", std::strerror(saved));
    }
    ContainerHeader header = parse_header(std::span(header_area.data(), header_read));
    // As check says: the file is still written, and the run is not ok.
    bool header_short = header_read < kHeaderSize;
    bool table_short = !header_short && entries_supplied(header.record_count, size) <
                                            header.record_count;

    OutputSpot spot;
    std::FILE* output = stdout;
    std::vector<char> buffer;
    if (!request.to_stdout) {
        if (!choose_target(path, what, header.file_name, container, request, &spot)) {
            std::fclose(container);
            return false;
        }
        // Listed for removal on an interrupt as it is made: none is left
        // behind by one.
        hold_interrupts();
        output = create_temp_in(spot);
        int saved = failed_errno();
        if (output != nullptr)
            remove_on_interrupt(spot.temp);
        allow_interrupts();
        if (output == nullptr) {
            std::fclose(container);
            release_spot(spot);
            return fail(what, "cannot write '%s': %s", escape_text(spot.path).text.c_str(),
                        std::strerror(saved));
        }
        buffer.resize(kOutputBuffer);
        std::setvbuf(output, buffer.data(), _IOFBF, buffer.size());
    }

    // As check reports them: before the records.
    if (header_short && !request.quiet)
        fail(what, "header: outside limits: cut short at %zu of %zu bytes", header_read,
             kHeaderSize);
    if (table_short && !request.quiet)
        fail(what, "table: outside limits: the file holds %zu of %lu entries",
             entries_supplied(header.record_count, size),
             static_cast<unsigned long>(header.record_count));

    Watching watching{what, container, size, request.quiet, 0, 0,
                      progress_start(size, !request.quiet), {z_stream{}, false}, {}, {}};
    RecordWatch watch{record_written, &watching};
    errno = 0;
    Outcome outcome = convert_file_records(container, size, header.record_count, output, &watch);
    int error = failed_errno();
    progress_end(watching.progress);
    inflater_end(watching.inflater);
    std::size_t records = watching.records, not_ok = watching.not_ok;
    std::fclose(container);

    std::string written = request.to_stdout ? "standard output" : escape_text(spot.path).text;
    bool ok = true;
    if (request.to_stdout) {
        if (outcome == Outcome::converted && std::fflush(stdout) != 0) {
            outcome = Outcome::write_failed;
            error = failed_errno();
        }
    } else {
        // The close writes what is still buffered.
        bool closed = std::fclose(output) == 0;
        if (!closed && outcome == Outcome::converted) {
            outcome = Outcome::write_failed;
            error = failed_errno();
        }
        output = nullptr;
    }
    switch (outcome) {
    case Outcome::converted:
        break;
    case Outcome::read_failed:
        ok = fail(what, "cannot read: %s", std::strerror(error));
        break;
    case Outcome::write_failed:
        ok = fail(what, "cannot write '%s': %s", written.c_str(), std::strerror(error));
        break;
    case Outcome::no_memory:
        ok = fail(what, "%s", std::strerror(ENOMEM));
        break;
    }
    if (!request.to_stdout && ok) {
        // Once moved, the file is no temporary file to remove.
        hold_interrupts();
        bool moved = move_in(spot, request.force);
        int saved = errno;
        if (moved)
            keep_on_interrupt(spot.temp);
        allow_interrupts();
        if (!moved)
            ok = saved == EEXIST
                     ? fail(what, "%s exists (use -f to replace it)", written.c_str())
                     : fail(what, "cannot write '%s': %s", written.c_str(), std::strerror(saved));
    }
    if (!request.to_stdout && !ok) {
        if (!remove_temp_in(spot))
            fail(what, "cannot remove '%s': %s", spot.temp, std::strerror(errno));
        keep_on_interrupt(spot.temp);
    }
    if (!request.to_stdout)
        release_spot(spot);
    if (ok && (not_ok > 0 || header_short || table_short) && request.quiet)
        fail(what, "%zu of %zu %s not ok%s%s", not_ok, records,
             records == 1 ? "record" : "records", header_short ? "; header cut short" : "",
             table_short ? "; table cut short" : "");
    return ok && not_ok == 0 && !header_short && !table_short;
}

#include "kwil/convert.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "kwil/container_format.h"
#include "kwil/converter_output.h"
#include "kwil/name_rules.h"
#include "kwil/record_pipeline.h"
#include "kwil/record_reader.h"
#include "kwil/shown_text.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/writing.h"
#include "platform/process.h"

namespace {

// The output's stream buffer holds many records, so that writing takes few
// system calls; small enough to keep the process within a few MiB.
constexpr std::size_t kOutputBufferSize = 256 * 1024;

// A record as the converter reads it: its entry, then its reading and its
// inflated bytes.
struct ConvertJob {
    RecordEntry entry;
    RecordStatus status;
    std::size_t inflated;
    std::array<std::uint8_t, kBlockSize> block;
};

// The reading of the record at entry index, as the run takes it.
struct TakenRecord {
    std::size_t index;
    std::uint32_t offset;
    RecordStatus status;
    std::span<const std::uint8_t> inflated;
};

// The run's work areas, reserved once per run on the heap: with the output
// buffer about 330 KiB, more than a small stack holds. Nothing is reserved
// per record.
struct WorkAreas {
    std::array<std::uint8_t, kHeaderSize> header;
    std::array<std::uint8_t, kWindowSize> window;
    ConvertJob job;
    std::array<std::uint8_t, kTablePieceEntries * kEntrySize> table_piece;
    std::array<TakenRecord, kTakenAtOnce> records;
    std::array<ByteSpan, kTakenAtOnce> spans;
};

struct RunAreas {
    WorkAreas work;
    std::array<char, kOutputBufferSize> output_buffer;
};

// What the converter's steps share, and how its run ended.
struct Conversion {
    const ContainerSource* container;
    std::FILE* output;
    const RecordWatch* watch;
    WorkAreas* areas;
    Outcome outcome;
    bool table_failed;
};

void print_outcome(Outcome outcome, std::FILE* out)
{
    switch (outcome) {
    case Outcome::read_failed:
        put_text(out, "Unable to read file\n");
        break;
    case Outcome::write_failed:
        put_text(out, "Unable to write file\n");
        break;
    case Outcome::no_memory:
        put_text(out, "Not enough memory\n");
        break;
    case Outcome::converted:
        break;
    }
}

// Prints text, a field of the header or the container's path. On a
// terminal each piece of it that a terminal could obey (obeyed_by_terminal:
// a control, a lone byte from 0x80 to 0x9f, which a Latin-1 terminal reads
// as a C1 control, or a control of the text's direction) is shown as one
// '?' and every other byte as it is, so that a container cannot move the
// cursor, hide the lines after it, show its name reversed or print a line
// that looks like one of the program's own; anywhere else the bytes go out
// as they are.
void print_field(const char* text, bool terminal, std::FILE* out)
{
    if (!terminal) {
        put_text(out, text);
        return;
    }
    std::string_view bytes(text);
    for (std::size_t at = 0; at < bytes.size();) {
        ShownPiece piece = shown_piece(bytes, at);
        if (obeyed_by_terminal(piece.kind))
            put_text(out, "?");
        else
            write_text(out, bytes.data() + at, piece.length);
        at += piece.length;
    }
}

// Writes the readings of count records, in table order, on one thread or
// several alike. The inflated bytes of those before the first whose read
// failed or whose zlib state could not be had are appended to output, many
// of them in one write (write_spans, through spans, the caller's room for
// kTakenAtOnce of them), and watch, when not null, is told of each once
// they are out; that first one then ends the conversion with its outcome.
// A failed write ends it too; watch is then told of none of them. Returns
// converted when the conversion goes on.
Outcome write_converted_records(const TakenRecord* records, std::size_t count,
                                std::FILE* output, const RecordWatch* watch, ByteSpan* spans)
{
    std::size_t usable = 0;
    while (usable < count && usable < kTakenAtOnce &&
           records[usable].status != RecordStatus::read_error &&
           records[usable].status != RecordStatus::no_memory) {
        spans[usable] = {records[usable].inflated.data(), records[usable].inflated.size()};
        ++usable;
    }
    if (!write_spans(output, spans, usable))
        return Outcome::write_failed;
    for (std::size_t i = 0; watch != nullptr && i < usable; ++i)
        watch->written(watch->context, records[i].index, records[i].offset, records[i].status,
                       records[i].inflated.size());
    if (usable < count && records[usable].status == RecordStatus::read_error)
        return Outcome::read_failed;
    if (usable < count && records[usable].status == RecordStatus::no_memory)
        return Outcome::no_memory;
    // More than spans holds are taken in turn.
    return usable < count ? write_converted_records(records + usable, count - usable, output,
                                                    watch, spans)
                          : Outcome::converted;
}

bool inflate_job(void* context, void* slot, void* thread_area)
{
    auto* run = static_cast<Conversion*>(context);
    auto* job = static_cast<ConvertJob*>(slot);
    auto* window = static_cast<std::array<std::uint8_t, kWindowSize>*>(thread_area);
    RecordRead read = read_record(*run->container, job->entry.offset, *window, job->block);
    job->status = read.status;
    job->inflated = read.inflated;
    return read.status != RecordStatus::no_memory;
}

// Writes the records of a run of jobs in one call where they are many: the
// bytes go from the jobs to the output without another copy.
bool write_jobs(void* context, void* const* slots, std::size_t count)
{
    auto* run = static_cast<Conversion*>(context);
    for (std::size_t i = 0; i < count; ++i) {
        auto* job = static_cast<ConvertJob*>(slots[i]);
        run->areas->records[i] = {job->entry.index, job->entry.offset, job->status,
                                  std::span(job->block.data(), job->inflated)};
    }
    run->outcome = write_converted_records(run->areas->records.data(), count, run->output,
                                           run->watch, run->areas->spans.data());
    return run->outcome == Outcome::converted;
}

void table_unread(void* context, int)
{
    static_cast<Conversion*>(context)->table_failed = true;
}

// Converts every entry from 1 on, in table order, appending each record's
// inflated bytes to output; on several threads when there are enough
// entries for them to pay. Stops at the first failure and says which.
// watch, when not null, is told of each record written.
Outcome convert_records(const ContainerSource& container, std::uint32_t record_count,
                        WorkAreas& areas, std::FILE* output, unsigned threads,
                        const RecordWatch* watch)
{
    TableCursor cursor = table_start(container, record_count);
    Conversion run{&container, output, watch, &areas, Outcome::converted, false};
    RecordSteps steps{&run,       sizeof(ConvertJob), sizeof(areas.window), inflate_job,
                      write_jobs, table_unread,       nullptr};
    run_record_pipeline(steps, cursor, areas.table_piece, threads, &areas.job, &areas.window);
    // A failed read of the table ends it: the entries before are written.
    if (run.outcome == Outcome::converted && run.table_failed)
        return Outcome::read_failed;
    return run.outcome;
}

// Reads the open container's header into run_areas: converted, or why it
// could not be read.
Outcome read_header(std::FILE* container, RunAreas* run_areas, std::size_t* header_read)
{
    if (run_areas == nullptr)
        return Outcome::no_memory;
    std::array<std::uint8_t, kHeaderSize>& header = run_areas->work.header;
    if (!read_at(container, 0, header.data(), header.size(), header_read))
        return Outcome::read_failed;
    return Outcome::converted;
}

void print_writing(const ContainerHeader& header, bool terminal, std::FILE* out)
{
    put_text(out, "Writing:      ");
    print_field(header.file_name, terminal, out);
    put_text(out, " (");
    print_field(header.note, terminal, out);
    put_text(out, ")\n");
    // The lines so far go out to a pipe or a file at once: a run stopped
    // during a long conversion has said what it reads and writes.
    std::fflush(out);
}

// Opens the file that header names, to convert container into, its stream
// buffer in run_areas. Returns null, having said why on out, when it may
// not or cannot be opened.
std::FILE* open_output(const ContainerHeader& header, std::FILE* container, RunAreas& run_areas,
                       std::FILE* out)
{
    errno = 0;
    std::FILE* output = stored_name_refused(header.file_name)
                            ? nullptr
                            : open_converter_output(header.file_name, container);
    if (output == nullptr) {
        put_text(out,
                 errno == ENOMEM ? "Not enough memory\n" : "Unable to open file for writing\n");
        return nullptr;
    }
    std::setvbuf(output, run_areas.output_buffer.data(), _IOFBF, run_areas.output_buffer.size());
    return output;
}

// Converts the records of container, of container_size bytes, into output,
// closes both and prints how the run ended.
void convert_into(std::FILE* output, std::FILE* container, std::uint64_t container_size,
                  std::uint32_t record_count, WorkAreas& areas, std::FILE* out)
{
    Outcome outcome = convert_records(file_source(container, container_size), record_count,
                                      areas, output, processor_count(), nullptr);
    std::fclose(container);
    // The close writes what is still buffered: its failure is a failed
    // write, also after another failure, since the bytes converted before
    // that one are then lost as well.
    bool close_failed = std::fclose(output) != 0;
    if (close_failed && outcome == Outcome::converted)
        outcome = Outcome::write_failed;
    print_outcome(outcome, out);
    if (close_failed && outcome != Outcome::write_failed)
        print_outcome(Outcome::write_failed, out);
}

} // namespace

void convert_container_to(const char* container_path, std::FILE* out)
{
    bool terminal = is_terminal(out);
    put_text(out, "Reading:      ");
    print_field(container_path, terminal, out);
    put_text(out, "\n");
    std::uint64_t container_size = 0;
    std::FILE* container = open_for_reading(container_path, &container_size);
    if (container == nullptr) {
        put_text(out,
                 errno == ENOMEM ? "Not enough memory\n" : "Unable to open file for reading\n");
        std::fflush(out);
        return;
    }
    auto* run_areas = static_cast<RunAreas*>(std::malloc(sizeof(RunAreas)));
    std::size_t header_read = 0;
    Outcome outcome = read_header(container, run_areas, &header_read);
    if (outcome != Outcome::converted) {
        // Nothing was read to name an output: none is created.
        std::fclose(container);
        std::free(run_areas);
        print_outcome(outcome, out);
        std::fflush(out);
        return;
    }
    ContainerHeader header = parse_header(std::span(run_areas->work.header.data(), header_read));
    print_writing(header, terminal, out);
    std::FILE* output = open_output(header, container, *run_areas, out);
    if (output != nullptr)
        convert_into(output, container, container_size, header.record_count, run_areas->work,
                     out);
    else
        std::fclose(container);
    std::free(run_areas);
    std::fflush(out);
}

void convert_container(const char* container_path)
{
    convert_container_to(container_path, stdout);
}

Outcome convert_records_in_memory(std::span<const std::uint8_t> container, std::FILE* output,
                                  unsigned threads)
{
    auto* areas = static_cast<WorkAreas*>(std::malloc(sizeof(WorkAreas)));
    if (areas == nullptr)
        return Outcome::no_memory;
    ContainerSource source = memory_source(container);
    ContainerHeader header = parse_header(container.first(std::min(container.size(), kHeaderSize)));
    Outcome outcome =
        convert_records(source, header.record_count, *areas, output, threads, nullptr);
    std::free(areas);
    return outcome;
}

Outcome convert_file_records(std::FILE* container, std::uint64_t container_size,
                             std::uint32_t record_count, std::FILE* output,
                             const RecordWatch* watch)
{
    auto* areas = static_cast<WorkAreas*>(std::malloc(sizeof(WorkAreas)));
    if (areas == nullptr)
        return Outcome::no_memory;
    Outcome outcome = convert_records(file_source(container, container_size), record_count,
                                      *areas, output, processor_count(), watch);
    std::free(areas);
    return outcome;
}


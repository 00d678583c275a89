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
#include "kwil/ordered_pool.h"
#include "kwil/parallel_convert.h"
#include "kwil/record_reader.h"
#include "kwil/shown_text.h"
#include "platform/files.h"
#include "platform/writing.h"
#include "platform/process.h"

namespace {

// The output's stream buffer holds many records, so that writing takes few
// system calls; small enough to keep the process within a few MiB.
constexpr std::size_t kOutputBufferSize = 256 * 1024;

// The run's work areas, reserved once per run on the heap: with the output
// buffer about 330 KiB, more than a small stack holds. Nothing is reserved
// per record.
struct WorkAreas {
    std::array<std::uint8_t, kHeaderSize> header;
    std::array<std::uint8_t, kWindowSize> window;
    std::array<std::uint8_t, kBlockSize> block;
    std::array<std::uint8_t, kTablePieceEntries * kEntrySize> table_piece;
    std::array<ByteSpan, kTakenAtOnce> spans;
};

struct RunAreas {
    WorkAreas work;
    std::array<char, kOutputBufferSize> output_buffer;
};

void print_outcome(Outcome outcome, std::FILE* out)
{
    switch (outcome) {
    case Outcome::read_failed:
        std::fputs("Unable to read file\n", out);
        break;
    case Outcome::write_failed:
        std::fputs("Unable to write file\n", out);
        break;
    case Outcome::no_memory:
        std::fputs("Not enough memory\n", out);
        break;
    case Outcome::converted:
        break;
    }
}

// Prints a text field of the header. On a terminal each control that
// shown_piece finds (a byte below 0x20, 0x7f, and U+0080 to U+009F in
// UTF-8, which some terminals obey as the C1 controls) is shown as one '?'
// and every other byte as it is, so that a container cannot move the
// cursor, hide the lines after it or print a line that looks like one of
// the program's own; anywhere else the bytes go out as stored.
void print_field(const char* text, bool terminal, std::FILE* out)
{
    if (!terminal) {
        std::fputs(text, out);
        return;
    }
    std::string_view bytes(text);
    for (std::size_t at = 0; at < bytes.size();) {
        ShownPiece piece = shown_piece(bytes, at);
        if (piece.kind == ShownKind::control)
            std::fputc('?', out);
        else
            std::fwrite(bytes.data() + at, 1, piece.length, out);
        at += piece.length;
    }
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
    if (threads > 1 && cursor.entries > kParallelEntries) {
        bool started = false;
        std::size_t resume_at = 0;
        Outcome outcome = convert_records_on_threads(container, cursor, areas.table_piece,
                                                     threads, output, watch, &started,
                                                     &resume_at);
        if (started && resume_at == 0)
            return outcome;
        // The threads took memory that a record needed: the rest alone.
        if (started)
            table_rewind(cursor, resume_at);
    }
    std::size_t index = 0;
    std::uint32_t offset = 0;
    while (true) {
        TableStep step = table_next(cursor, areas.table_piece, &index, &offset);
        if (step == TableStep::end)
            return Outcome::converted;
        if (step == TableStep::read_error)
            return Outcome::read_failed;
        RecordRead read = read_record(container, offset, areas.window, areas.block);
        TakenRecord taken{index, offset, read.status,
                          std::span(areas.block.data(), read.inflated)};
        Outcome outcome = take_records(&taken, 1, output, watch, areas.spans.data());
        if (outcome != Outcome::converted)
            return outcome;
    }
}

} // namespace

void convert_container_to(const char* container_path, std::FILE* out)
{
    std::fprintf(out, "Reading:      %s\n", container_path);
    std::uint64_t container_size = 0;
    std::FILE* container = open_for_reading(container_path, &container_size);
    if (container == nullptr) {
        std::fputs(errno == ENOMEM ? "Not enough memory\n" : "Unable to open file for reading\n",
                   out);
        std::fflush(out);
        return;
    }
    auto* run_areas = static_cast<RunAreas*>(std::malloc(sizeof(RunAreas)));
    WorkAreas* areas = run_areas != nullptr ? &run_areas->work : nullptr;
    std::size_t header_read = 0;
    Outcome outcome = Outcome::converted;
    if (areas == nullptr)
        outcome = Outcome::no_memory;
    else if (!read_at(container, 0, areas->header.data(), areas->header.size(), &header_read))
        outcome = Outcome::read_failed;
    if (outcome != Outcome::converted) {
        // Nothing was read to name an output: none is created.
        std::fclose(container);
        std::free(run_areas);
        print_outcome(outcome, out);
        std::fflush(out);
        return;
    }
    ContainerHeader header = parse_header(std::span(areas->header.data(), header_read));

    bool terminal = is_terminal(out);
    std::fputs("Writing:      ", out);
    print_field(header.file_name, terminal, out);
    std::fputs(" (", out);
    print_field(header.note, terminal, out);
    std::fputs(")\n", out);
    // The lines so far go out to a pipe or a file at once: a run stopped
    // during a long conversion has said what it reads and writes.
    std::fflush(out);
    errno = 0;
    std::FILE* output = stored_name_refused(header.file_name)
                            ? nullptr
                            : open_converter_output(header.file_name, container);
    if (output == nullptr) {
        std::fputs(errno == ENOMEM ? "Not enough memory\n" : "Unable to open file for writing\n",
                   out);
        std::fclose(container);
        std::free(run_areas);
        std::fflush(out);
        return;
    }
    std::setvbuf(output, run_areas->output_buffer.data(), _IOFBF,
                 run_areas->output_buffer.size());

    outcome = convert_records(file_source(container, container_size), header.record_count,
                              *areas, output, processor_count(), nullptr);
    std::fclose(container);
    // The close writes what is still buffered: its failure is a failed
    // write, also after another failure, since the bytes converted before
    // that one are then lost as well.
    bool close_failed = std::fclose(output) != 0;
    std::free(run_areas);
    if (close_failed && outcome == Outcome::converted)
        outcome = Outcome::write_failed;
    print_outcome(outcome, out);
    if (close_failed && outcome != Outcome::write_failed)
        print_outcome(Outcome::write_failed, out);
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

Outcome take_records(const TakenRecord* records, std::size_t count, std::FILE* output,
                     const RecordWatch* watch, ByteSpan* spans)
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
    return usable < count ? take_records(records + usable, count - usable, output, watch, spans)
                          : Outcome::converted;
}

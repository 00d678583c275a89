#include "kwiltool/pack.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "kwil/container_writer.h"
#include "kwil/name_rules.h"
#include "kwil/ordered_pool.h"
#include "kwil/same_file.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/escaped_text.h"
#include "kwiltool/progress.h"
#include "kwiltool/publish.h"
#include "kwiltool/standard_input.h"
#include "platform/files.h"
#include "platform/writing.h"
#include "platform/process.h"

namespace {

// Stream buffers for the source, the spool and the container: large, so
// that reading and writing take few system calls (stdio's default of 4 KiB
// has a pack spend a tenth of its time in the kernel).
constexpr std::size_t kStreamBuffer = 256 * 1024;

// On the heap, with the copy's buffer: together far more than a small
// stack holds.
struct StreamBuffers {
    std::array<char, kStreamBuffer> source, spool, container;
    std::array<char, 64 * 1024> copy;
};

// What stopped a pack, and the errno value or zlib result that says why,
// taken where the call failed.
enum class Failure { none, read, changed, compress, too_large, write, spool };

struct PackResult {
    Failure failure;
    int error;
};

// Reports result's failure, naming the source or the output, and returns
// false; true when there was none.
bool report_result(PackResult result, const char* source_path, const char* output)
{
    switch (result.failure) {
    case Failure::none:
        return true;
    case Failure::read:
        return report_error(source_path, "cannot read", result.error);
    case Failure::changed:
        return report(source_path, "changed as it was read: no container written");
    case Failure::compress:
        return report(source_path, "cannot compress: %s", zError(result.error));
    case Failure::too_large:
        return report(source_path,
                      "too large for a container: records must start below 2 GiB");
    case Failure::write:
        return report_error(output, "cannot write", result.error);
    case Failure::spool:
        return report_temporary_error(result.error);
    }
    return false;
}

// The source's base name with .kwl appended: two sources of one directory
// never share a container, whatever their extensions.
std::string default_output(const char* source)
{
    return std::string(base_name(source)) + ".kwl";
}

// The last component of a directory given to -r, its separators at the end
// dropped: the tree's own name below -C. "" for ".", ".." and a root, whose
// files go straight below -C.
std::string tree_name(const char* tree)
{
    std::string path = tree;
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    std::string name = base_name(path.c_str());
    if (name == "." || name == ".." || name == "/" || name == "\\")
        return "";
    return name;
}

// Where request's container goes: name alone, a path as the user gave it,
// or name below dir, found without following a link there.
struct ContainerPlace {
    std::string dir;
    bool below;       // name is found below dir
    std::string name;
    bool make;        // the directories on name's way are made
    bool beside;      // name is found in the directory the source was found in
};

ContainerPlace container_place(const PackRequest& request, const std::string& stored)
{
    const char* source = std::strcmp(request.source, "-") == 0 ? stored.c_str() : request.source;
    if (request.output != nullptr)
        return {"", false, path_below(request.dir, request.output), false, false};
    if (request.below == nullptr && request.dir == nullptr)
        return {"", false, default_output(source), false, false};
    if (request.below == nullptr)
        return {request.dir, true, default_output(source), false, false};
    // Beside the file the walk found, in the directory it holds.
    if (request.dir == nullptr)
        return {request.tree, false, default_output(request.source_name), false, true};
    std::string name = tree_name(request.tree);
    return {request.dir, true, (name.empty() ? "" : name + "/") + request.below + ".kwl", true,
            false};
}

// The source is packed in segments of 1 MiB, each cut into chunks on its
// own: segments are packed side by side and their records written in
// source order, so the container is the same whatever the thread count.
constexpr std::size_t kSegment = std::size_t{1} << 20;
// Every record but a segment's last holds at least kStoredChunk bytes.
constexpr std::size_t kSegmentRecords = (kSegment + kStoredChunk - 1) / kStoredChunk;
// Segments in the ring per thread: one packed while one waits its turn.
constexpr std::size_t kSegmentsPerThread = 2;

struct Segment {
    std::size_t source_bytes;
    std::size_t record_count;
    int error;  // Z_OK, or the zlib result that stopped the packing
    std::array<std::uint16_t, kSegmentRecords> sizes;  // each record's bytes
    std::array<std::uint16_t, kSegmentRecords> held;   // and the source bytes it holds
    std::array<std::uint8_t, kSegment> source;
    std::array<std::uint8_t, kSegmentRecords * kWindowSize> records;
};

// Each thread's own compressor, set up on its first segment.
struct PackerArea {
    RecordPacker packer;
    bool tried;
    int start_result;
};

struct Packing {
    int level;
    std::FILE* source;
    std::uint64_t source_size;
    std::FILE* spool;
    std::vector<std::uint16_t>* sizes;
    RecordBounds bounds;
    RecordsSoFar so_far;
    std::uint64_t read;  // source bytes read into segments
    std::uint64_t done;  // source bytes whose records are written
    Progress progress;
    PackResult result;
    bool pooled;   // segments are packed side by side
    bool resume;   // the pool took memory a segment needed: the rest alone, from done
};

bool read_segment(void* context, void* slot)
{
    auto* run = static_cast<Packing*>(context);
    auto* segment = static_cast<Segment*>(slot);
    std::size_t have = 0;
    while (have < kSegment) {
        std::size_t got = std::fread(segment->source.data() + have, 1, kSegment - have,
                                     run->source);
        if (got == 0)
            break;
        have += got;
    }
    if (std::ferror(run->source)) {
        run->result = {Failure::read, failed_errno()};
        return false;
    }
    segment->source_bytes = have;
    run->read += have;
    return have > 0;
}

bool pack_segment(void* context, void* slot, void* thread_area)
{
    auto* run = static_cast<Packing*>(context);
    auto* segment = static_cast<Segment*>(slot);
    auto* area = static_cast<PackerArea*>(thread_area);
    segment->record_count = 0;
    if (!area->tried) {
        area->tried = true;
        area->start_result = packer_start(area->packer, run->level);
    }
    segment->error = area->start_result;
    std::size_t used = 0, written = 0;
    while (segment->error == Z_OK && used < segment->source_bytes) {
        // A record takes at most a window: the room is there for each.
        std::span<std::uint8_t, kWindowSize> record(segment->records.data() + written,
                                                    kWindowSize);
        PackedRecord packed = pack_record(
            area->packer, std::span(segment->source.data() + used, segment->source_bytes - used),
            record);
        segment->error = packed.error;
        if (packed.error != Z_OK)
            break;
        segment->sizes[segment->record_count] = static_cast<std::uint16_t>(packed.record_bytes);
        segment->held[segment->record_count++] = static_cast<std::uint16_t>(packed.source_bytes);
        used += packed.source_bytes;
        written += packed.record_bytes;
    }
    return segment->error != Z_MEM_ERROR;
}

void end_packer(void*, void* thread_area)
{
    auto* area = static_cast<PackerArea*>(thread_area);
    if (area->tried)
        packer_end(area->packer);
}

// Appends a packed segment's records to the spool, in order. Stops, having
// written none of them, as soon as the container can no longer keep every
// record below 2^31.
bool spool_segment(void* context, void* slot)
{
    auto* run = static_cast<Packing*>(context);
    auto* segment = static_cast<Segment*>(slot);
    // The threads and their ring may be what took the memory: the rest is
    // packed alone, from this segment on.
    if (segment->error == Z_MEM_ERROR && run->pooled) {
        run->resume = true;
        return false;
    }
    if (segment->error != Z_OK) {
        run->result = {Failure::compress, segment->error};
        return false;
    }
    const std::uint8_t* record = segment->records.data();
    for (std::size_t i = 0; i < segment->record_count; ++i) {
        std::size_t bytes = segment->sizes[i];
        run->so_far = {run->so_far.count + 1, run->so_far.bytes + bytes, bytes};
        run->done += segment->held[i];
        std::uint64_t done = run->done;
        // The source may have grown since its size was taken: what is left
        // counts at least as much as what has been read and not written.
        std::uint64_t left = std::max<std::uint64_t>(
            run->source_size > done ? run->source_size - done : 0, run->read - done);
        if (!container_can_hold(run->so_far, left, run->bounds)) {
            run->result = {Failure::too_large, 0};
            return false;
        }
        // A throw must not leave the pool with its threads still running:
        // a failed reservation of the list of sizes ends the pack here.
        try {
            run->sizes->push_back(static_cast<std::uint16_t>(bytes));
        } catch (const std::bad_alloc&) {
            run->result = {Failure::compress, Z_MEM_ERROR};
            return false;
        }
        record += bytes;
    }
    // The records lie end to end: one write takes them all, past the
    // stream's buffer, without a copy into it.
    ByteSpan records{segment->records.data(),
                     static_cast<std::size_t>(record - segment->records.data())};
    if (!write_spans(run->spool, &records, 1)) {
        run->result = {Failure::spool, failed_errno()};
        return false;
    }
    progress_update(run->progress, run->done);
    return true;
}

bool spool_segments(void* context, void* const* slots, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!spool_segment(context, slots[i]))
            return false;
    return true;
}

// Packs the source in segments on threads threads (one: on this thread
// alone, the same container) and appends each record to spool, storing each
// record's size in sizes. Stops as soon as the container can no longer keep
// every record below 2^31, or at the first failure. slot, when not null, is
// the caller's room for a segment, used when the pack runs one by one. A
// progress line, where one is shown, names container.
PackResult write_records(const char* container, int level, unsigned threads, std::FILE* source,
                         std::uint64_t source_size, std::FILE* spool,
                         std::vector<std::uint16_t>& sizes, void* slot = nullptr)
{
    Packing run{level, source, source_size, spool, &sizes, record_bounds(level), {0, 0, 0},
                0, 0, progress_start(container, source_size, true), {Failure::none, 0}, true,
                false};
    PoolSteps steps{&run, sizeof(Segment), read_segment, pack_segment, spool_segments,
                    sizeof(PackerArea), end_packer, 1};
    // A source of one segment or two gains nothing from threads.
    bool ran = threads > 1 && source_size > 2 * kSegment &&
               run_in_order(steps, threads, kSegmentsPerThread);
    run.pooled = false;
    if (ran && run.resume) {
        // Segments are cut where they began: the container is the same.
        ran = false;
        run.read = run.done;
        if (!seek_to(source, run.done))
            run.result = {Failure::read, failed_errno()};
    }
    if (!ran && run.result.failure == Failure::none && run.read == run.done &&
        !(slot != nullptr ? run_one_by_one_in(steps, slot) : run_one_by_one(steps)))
        run.result = {Failure::compress, Z_MEM_ERROR};
    progress_end(run.progress);  // it writes to standard error: after errno was taken
    return run.result;
}

// Writes header and table to container, then copies the records from the
// spool, read from its start, through copy.
PackResult assemble(std::FILE* container, std::FILE* spool, std::span<char> copy,
                    const std::string& name,
                 const char* note, const std::vector<std::uint16_t>& sizes)
{
    std::uint64_t count = sizes.size() + 1;
    std::uint64_t offset = kTableOffset + kEntrySize * count;
    std::array<std::uint8_t, kHeaderSize> header;
    write_header(header, name, note, static_cast<std::uint32_t>(count));
    std::array<std::uint8_t, kEntrySize> entry;
    bool ok = std::fwrite(header.data(), 1, header.size(), container) == header.size();
    write_entry(entry, 0);
    ok = ok && std::fwrite(entry.data(), 1, entry.size(), container) == entry.size();
    for (std::size_t i = 0; ok && i < sizes.size(); ++i) {
        write_entry(entry, static_cast<std::uint32_t>(offset));
        ok = std::fwrite(entry.data(), 1, entry.size(), container) == entry.size();
        offset += sizes[i];
    }
    if (!ok)
        return {Failure::write, failed_errno()};
    // The spool's writes are flushed, and may fail, before it is read back.
    if (std::fflush(spool) != 0)
        return {Failure::spool, failed_errno()};
    std::uint64_t records = offset - (kTableOffset + kEntrySize * count), copied = 0;
    if (!copy_in_kernel(spool, container, records, &copied))
        return {Failure::write, failed_errno()};
    // What the kernel did not copy goes through the streams, whose calls
    // say which side fails.
    if (copied < records && std::fseek(spool, static_cast<long>(copied), SEEK_SET) != 0)
        return {Failure::spool, failed_errno()};
    while (copied < records) {
        std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(records - copied, copy.size()));
        std::size_t got = std::fread(copy.data(), 1, want, spool);
        if (got == 0) {
            if (!std::ferror(spool))
                errno = EIO;  // shorter than it was written
            return {Failure::spool, failed_errno()};
        }
        if (std::fwrite(copy.data(), 1, got, container) != got)
            return {Failure::write, failed_errno()};
        copied += got;
    }
    return {Failure::none, 0};
}

// Opens request's source: standard input's copy, the file the walk found
// in the directory it holds, never through a link, or the path given.
// Reports a failure and returns null.
std::FILE* open_source(const PackRequest& request, std::uint64_t* size)
{
    if (std::strcmp(request.source, "-") == 0)
        return spool_standard_input(size);
    std::FILE* source = request.source_dir != nullptr
                            ? open_for_reading_in(request.source_dir, request.source_name, size)
                            : open_for_reading(request.source, size);
    if (source == nullptr && errno == EISDIR)
        report(request.source, "is a directory (use -r)");
    else if (source == nullptr)
        report_open_error(request.source, "cannot read", failed_errno());
    return source;
}

} // namespace

std::size_t pack_work_size()
{
    return sizeof(Segment);
}

bool pack_streams(std::FILE* source, std::uint64_t source_size, std::FILE* spool,
                  std::FILE* container, const char* name, const char* note, int level,
                  unsigned threads, void* work)
{
    std::vector<std::uint16_t> sizes;
    std::vector<char> copy(4096);  // on the heap: the stack may be small
    PackResult result = write_records(name, level, threads, source, source_size, spool, sizes, work);
    if (result.failure == Failure::none)
        result = assemble(container, spool, copy, name, note, sizes);
    return result.failure == Failure::none;
}

bool pack_file(const PackRequest& request)
{
    bool from_stdin = std::strcmp(request.source, "-") == 0;
    if (from_stdin && request.name == nullptr)
        return report(nullptr, "'-' as SOURCE needs --name");
    if (request.to_stdout && is_terminal(stdout))
        return report(nullptr,
                      "a container is not written to a terminal; redirect standard output");
    const char* source_path = from_stdin ? "standard input" : request.source;
    std::string name = request.name != nullptr ? request.name : base_name(request.source);
    std::string shown_name = escape_path(name);
    if (name.size() > kMaxStoredName)
        return report(source_path, "stored name '%s' is longer than %zu bytes",
                      shown_name.c_str(), kMaxStoredName);
    if (stored_name_refused(name))
        return report(source_path,
                      "stored name '%s' would be refused by kwil2file: it must name a file "
                      "below the current directory",
                      shown_name.c_str());
    if (std::strlen(request.note) > kMaxNote)
        return report(source_path, "note is longer than %zu bytes", kMaxNote);
    ContainerPlace place = container_place(request, name);
    std::string output_path = request.to_stdout ? "standard output"
                              : place.beside    ? std::string(request.source) + ".kwl"
                              : place.below     ? path_below(place.dir.c_str(), place.name.c_str())
                                                : place.name;
    const char* out = output_path.c_str();

    std::uint64_t source_size = 0;
    std::FILE* source = open_source(request, &source_size);
    if (source == nullptr)
        return false;
    // What no output may be: the source, or the file standard input is.
    FileSide original = side_of(handle_of(from_stdin ? stdin : source));
    if (request.to_stdout && same_file(side_of(handle_of(stdout)), original)) {
        std::fclose(source);
        return report("standard output", "is the source file");
    }
    // The source as it was before a byte was read, to tell at the end
    // whether it changed meanwhile (standard input's copy is the program's
    // own).
    FileStamp before{}, after{};
    if (!from_stdin && !stamp_of(source, &before)) {
        int error = failed_errno();
        std::fclose(source);
        return report_error(source_path, "cannot read", error);
    }
    std::vector<StreamBuffers> buffers(1);
    std::setvbuf(source, buffers[0].source.data(), _IOFBF, kStreamBuffer);
    auto held = std::make_unique<Output>();  // a place is large for a small stack
    Output& output = *held;
    RunInputs inputs{&original, "the source file", request.run, "a source of this run"};
    // -o takes no -r: a file found there is packed alone to be named.
    const char* hint = request.output != nullptr ? nullptr
                       : request.below != nullptr ? "(pack it alone, naming the container with -o)"
                                                  : "(name the container with -o)";
    DirectoryMaker maker = directory_teller(source_path, request.verbose);
    bool chosen =
        request.to_stdout ||
        (place.beside ? choose_output_in(request.source_dir, place.name.c_str(), out,
                                         request.force, inputs, &output, hint)
         : place.below ? choose_output_below(place.dir.c_str(), place.name.c_str(),
                                             request.force, inputs, &output,
                                             place.make ? &maker : nullptr, hint)
                       : choose_output(out, request.force, inputs, &output, hint));
    if (!chosen) {
        std::fclose(source);
        return false;
    }
    // kwil2file run beside the container would find its own output to be
    // the container, however the card spells the name.
    bool own_name = !request.to_stdout && same_name_on_disk(name, base_name(out));
    if (own_name || !container_can_hold({0, 0, 0}, source_size, record_bounds(request.level))) {
        if (own_name)
            report(source_path,
                   "stored name '%s' is the container's own name: kwil2file beside it could "
                   "never write it",
                   shown_name.c_str());
        else
            report_result({Failure::too_large, 0}, source_path, out);
        release_place(output.place);
        std::fclose(source);
        return false;
    }

    // The records are spooled until the table before them is known, in a
    // file of the system's temporary directory that has no name: nothing
    // can replace it, it needs no removal, and a memory card gets only the
    // container's writes.
    PackResult result{Failure::none, 0};
    std::FILE* spool = open_anonymous_temp();
    std::FILE* container = nullptr;
    if (spool == nullptr) {
        result = {Failure::spool, failed_errno()};
    } else if (request.to_stdout) {
        set_binary_mode(stdout);
        container = stdout;  // written as it is assembled; nothing to move
    } else if ((container = output_begin(output)) == nullptr) {
        std::fclose(spool);
        std::fclose(source);
        return false;
    } else {
        std::setvbuf(container, buffers[0].container.data(), _IOFBF, kStreamBuffer);
    }
    if (spool != nullptr)
        std::setvbuf(spool, buffers[0].spool.data(), _IOFBF, kStreamBuffer);

    std::vector<std::uint16_t> sizes;
    if (result.failure == Failure::none)
        result = write_records(out, request.level, request.threads, source, source_size, spool,
                               sizes);
    if (result.failure == Failure::none && !from_stdin && !stamp_of(source, &after))
        result = {Failure::read, failed_errno()};
    std::fclose(source);
    if (result.failure == Failure::none && !from_stdin &&
        (after.size != before.size || after.seconds != before.seconds ||
         after.nanoseconds != before.nanoseconds))
        result = {Failure::changed, 0};
    if (result.failure == Failure::none)
        result = assemble(container, spool, buffers[0].copy, name, request.note, sizes);
    if (spool != nullptr)
        std::fclose(spool);  // read back already, or the pack failed: nothing to lose
    // Standard output is closed by the caller, once every source is done.
    if (request.to_stdout && result.failure == Failure::none && std::fflush(stdout) != 0)
        result = {Failure::write, failed_errno()};
    if (!report_result(result, source_path, out)) {
        if (!request.to_stdout)
            output_abandon(output);
        return false;
    }
    std::uint64_t container_bytes = kTableOffset + kEntrySize * (sizes.size() + 1);
    for (std::uint16_t bytes : sizes)
        container_bytes += bytes;
    // The container may be read by whoever may read its source, no one else.
    std::uint32_t mode = from_stdin ? new_file_mode() : original.facts.mode & 0777;
    if (!request.to_stdout && request.run != nullptr)
        reserve_run_output(*request.run, out, source_path);
    if (!request.to_stdout && !output_commit(output, request.force, mode))
        return false;
    if (!request.to_stdout && request.run != nullptr)
        add_run_output(*request.run);
    if (request.verbose)
        tell_sizes(source_path, out, source_size, container_bytes, true);
    return true;
}

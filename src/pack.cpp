#include "pack.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "container_writer.h"
#include "ordered_pool.h"
#include "output_name.h"
#include "platform.h"
#include "progress.h"
#include "standard_input.h"

namespace {

// Stream buffers for the source, the spool and the container: large, so
// that reading and writing take few system calls (with stdio's default of
// 4 KiB a pack spent a tenth of its time in the kernel).
constexpr std::size_t kStreamBuffer = 256 * 1024;

struct StreamBuffers {
    std::array<char, kStreamBuffer> source, spool, container;
};

// Prints "kwiltool: " and the message as one line on standard error, in one
// write, so that the lines of runs sharing it do not interleave. Returns
// false.
bool fail(const char* format, ...)
{
    char message[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::fprintf(stderr, "kwiltool: %s\n", message);
    return false;
}

// What stopped a pack, and the errno value or zlib result that says why,
// taken where the call failed.
enum class Failure { none, read, compress, too_large, write, spool };

struct Outcome {
    Failure failure;
    int error;
};

// Reports outcome's failure, naming the source or the output, and returns
// false; true when there was none.
bool report(Outcome outcome, const char* source_path, const char* output)
{
    switch (outcome.failure) {
    case Failure::none:
        return true;
    case Failure::read:
        return fail("cannot read '%s': %s", source_path, std::strerror(outcome.error));
    case Failure::compress:
        return fail("cannot compress '%s': %s", source_path, zError(outcome.error));
    case Failure::too_large:
        return fail("source too large for a container: records must start below 2 GiB");
    case Failure::write:
        return fail("cannot write '%s': %s", output, std::strerror(outcome.error));
    case Failure::spool:
        return fail("cannot write a temporary file for '%s': %s", output,
                    std::strerror(outcome.error));
    }
    return false;
}

// An errno value for a call that failed: the one it set, or EIO should it
// have set none.
int failed_errno()
{
    return errno != 0 ? errno : EIO;
}

// The source's base name with its extension, if any, replaced by .kwl; a
// leading dot starts no extension.
std::string default_output(const char* source)
{
    std::string name = base_name(source);
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name + ".kwl";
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
    Outcome outcome;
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
        run->outcome = {Failure::read, failed_errno()};
        return false;
    }
    segment->source_bytes = have;
    run->read += have;
    return have > 0;
}

void pack_segment(void* context, void* slot, void* thread_area)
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
}

void end_packer(void*, void* thread_area)
{
    auto* area = static_cast<PackerArea*>(thread_area);
    if (area->tried)
        packer_end(area->packer);
}

// Appends a packed segment's records to the spool, in order. Stops as soon
// as the container can no longer keep every record below 2^31.
bool spool_segment(void* context, void* slot)
{
    auto* run = static_cast<Packing*>(context);
    auto* segment = static_cast<Segment*>(slot);
    if (segment->error != Z_OK) {
        run->outcome = {Failure::compress, segment->error};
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
            run->outcome = {Failure::too_large, 0};
            return false;
        }
        if (std::fwrite(record, 1, bytes, run->spool) != bytes) {
            run->outcome = {Failure::spool, failed_errno()};
            return false;
        }
        // A throw must not leave the pool with its threads still running:
        // a failed reservation of the list of sizes ends the pack here.
        try {
            run->sizes->push_back(static_cast<std::uint16_t>(bytes));
        } catch (const std::bad_alloc&) {
            run->outcome = {Failure::compress, Z_MEM_ERROR};
            return false;
        }
        record += bytes;
    }
    progress_update(run->progress, run->done);
    return true;
}

// Packs the source in segments on threads threads (one: on this thread
// alone, the same container) and appends each record to spool, storing each
// record's size in sizes. Stops as soon as the container can no longer keep
// every record below 2^31, or at the first failure.
Outcome write_records(int level, unsigned threads, std::FILE* source, std::uint64_t source_size,
                      std::FILE* spool, std::vector<std::uint16_t>& sizes)
{
    Packing run{level, source, source_size, spool, &sizes, record_bounds(level), {0, 0, 0},
                0, 0, progress_start(source_size, true), {Failure::none, 0}};
    PoolSteps steps{&run, sizeof(Segment), read_segment, pack_segment, spool_segment,
                    sizeof(PackerArea), end_packer, 1};
    // A source of one segment or two gains nothing from threads.
    bool ran = threads > 1 && source_size > 2 * kSegment &&
               run_in_order(steps, threads, kSegmentsPerThread);
    if (!ran && run.outcome.failure == Failure::none && run.read == 0 &&
        !run_one_by_one(steps))
        run.outcome = {Failure::compress, Z_MEM_ERROR};
    progress_end(run.progress);  // it writes to standard error: after errno was taken
    return run.outcome;
}

// Writes header and table to container, then copies the records from the
// spool, read from its start.
Outcome assemble(std::FILE* container, std::FILE* spool, const std::string& name,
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
    if (std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0)
        return {Failure::spool, failed_errno()};
    std::array<char, 64 * 1024> copy;
    for (std::size_t got; (got = std::fread(copy.data(), 1, copy.size(), spool)) > 0;) {
        if (std::fwrite(copy.data(), 1, got, container) != got)
            return {Failure::write, failed_errno()};
    }
    if (std::ferror(spool))
        return {Failure::spool, failed_errno()};
    return {Failure::none, 0};
}

// Closes file, when open, and removes it from path; an interrupt then no
// longer needs to. Returns false, with errno set, when either fails; a file
// that is already gone is no failure.
bool discard(std::FILE* file, const char* path)
{
    bool ok = file == nullptr || std::fclose(file) == 0;
    int saved = errno;
    if (std::remove(path) != 0 && errno != ENOENT)
        return false;
    keep_on_interrupt(path);
    errno = saved;
    return ok;
}

} // namespace

bool pack_file(const PackRequest& request)
{
    bool from_stdin = std::strcmp(request.source, "-") == 0;
    if (from_stdin && request.name == nullptr)
        return fail("'-' as SOURCE needs --name");
    if (request.to_stdout && is_terminal(stdout))
        return fail("a container is not written to a terminal; redirect standard output");
    std::string name = request.name != nullptr ? request.name : base_name(request.source);
    if (name.size() > kMaxStoredName)
        return fail("stored name '%s' is longer than %zu bytes", name.c_str(), kMaxStoredName);
    if (stored_name_refused(name))
        return fail("stored name '%s' would be refused by kwil2file: it must name a file "
                    "below the current directory", name.c_str());
    if (std::strlen(request.note) > kMaxNote)
        return fail("note is longer than %zu bytes", kMaxNote);
    std::string output = request.to_stdout      ? "standard output"
                         : request.output != nullptr ? request.output
                         : default_output(from_stdin ? name.c_str() : request.source);
    const char* out = output.c_str();
    // Windows opens a device for such a name, and a replacing move would
    // put the container in the device's place.
    if (!request.to_stdout && path_names_device(output))
        return fail("'%s' names a device, not a file", out);
    const char* source_path = from_stdin ? "standard input" : request.source;

    std::uint64_t source_size = 0;
    std::FILE* source = from_stdin ? spool_standard_input(&source_size)
                                   : open_container(request.source, &source_size);
    if (source == nullptr)
        return fail("cannot read '%s': %s", source_path, std::strerror(errno));
    std::vector<StreamBuffers> buffers(1);  // on the heap: 768 KiB
    std::setvbuf(source, buffers[0].source.data(), _IOFBF, kStreamBuffer);
    bool ok = true;
    // Standard output is no file to refuse.
    if (!request.to_stdout && !from_stdin && same_file(request.source, out))
        ok = fail("'%s' is the source file", out);
    else if (!request.to_stdout && path_is_special(out))
        // Not even with -f: the move would put the container in the place
        // of a device, a FIFO or a socket (as root, /dev/null itself).
        ok = fail("'%s' is not a regular file", out);
    else if (!request.to_stdout && !request.force && path_exists(out))
        ok = fail("'%s' exists; use -f to replace it", out);
    if (ok && !container_can_hold({0, 0, 0}, source_size, record_bounds(request.level)))
        ok = report({Failure::too_large, 0}, source_path, out);
    if (!ok) {
        std::fclose(source);
        return false;
    }

    // The records are spooled until the table before them is known, in a
    // file of the system's temporary directory that has no name: nothing
    // can replace it, it needs no removal, and a memory card gets only the
    // container's writes.
    std::FILE* spool = open_anonymous_temp();
    Outcome outcome{Failure::none, 0};
    if (spool == nullptr)
        outcome = {Failure::spool, errno};
    // The container's temporary file is listed for removal on an interrupt
    // as it is made: none is left behind by one.
    char temp_path[kTempNameSize];
    std::FILE* temp = nullptr;
    if (spool != nullptr && request.to_stdout) {
        set_binary_mode(stdout);
        temp = stdout;  // written as it is assembled; nothing to move
    } else if (spool != nullptr) {
        hold_interrupts();
        temp = create_temp_beside(out, temp_path);
        if (temp == nullptr)
            outcome = {Failure::write, errno};
        else
            remove_on_interrupt(temp_path);
        allow_interrupts();
    }
    bool temp_made = temp != nullptr && !request.to_stdout;
    if (temp != nullptr) {
        if (temp_made)
            std::setvbuf(temp, buffers[0].container.data(), _IOFBF, kStreamBuffer);
        std::setvbuf(spool, buffers[0].spool.data(), _IOFBF, kStreamBuffer);
    }

    std::vector<std::uint16_t> sizes;
    if (outcome.failure == Failure::none)
        outcome = write_records(request.level, request.threads, source, source_size, spool,
                                sizes);
    std::fclose(source);
    if (outcome.failure == Failure::none)
        outcome = assemble(temp, spool, name, request.note, sizes);
    // The spool is done with, whatever happened; then the container is
    // closed, which writes what it still buffers.
    if (spool != nullptr)
        std::fclose(spool);  // read back already, or the pack failed: nothing to lose
    if (request.to_stdout) {
        // Standard output is closed by the caller, once every source is done.
        if (outcome.failure == Failure::none && std::fflush(stdout) != 0)
            outcome = {Failure::write, failed_errno()};
        temp = nullptr;
    } else if (temp != nullptr && outcome.failure == Failure::none) {
        // On the medium before it gets its name: a card pulled or a power
        // loss after the move must not leave a short container under it.
        bool closed = flush_to_medium(temp);
        if (!closed)
            outcome = {Failure::write, failed_errno()};
        closed = std::fclose(temp) == 0 && closed;
        temp = nullptr;
        if (!closed)
            outcome = {Failure::write, failed_errno()};
    }
    ok = report(outcome, source_path, out);
    if (ok && !request.to_stdout) {
        // Once moved, the container is no temporary file to remove.
        hold_interrupts();
        bool moved = move_into_place(temp_path, out, request.force);
        int saved = errno;
        if (moved)
            keep_on_interrupt(temp_path);
        allow_interrupts();
        if (!moved)
            ok = saved == EEXIST ? fail("'%s' exists; use -f to replace it", out)
                                 : fail("cannot write '%s': %s", out, std::strerror(saved));
    }
    if (!ok && temp_made && !discard(temp, temp_path))
        fail("cannot remove '%s': %s", temp_path, std::strerror(errno));
    return ok;
}

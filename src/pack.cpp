#include "pack.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "container_writer.h"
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

bool fail(const char* format, ...)
{
    std::fputs("kwiltool: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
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

// Compresses the source chunk by chunk with packer and appends each record
// to spool, storing each record's size in sizes. Stops as soon as the
// container can no longer keep every record below 2^31, or at the first
// failure.
Outcome write_records(RecordPacker& packer, std::FILE* source, std::uint64_t source_size,
                      std::FILE* spool, std::vector<std::uint16_t>& sizes)
{
    std::array<std::uint8_t, 2 * kBlockSize> buffer;
    std::array<std::uint8_t, kWindowSize> record;
    RecordBounds bounds = record_bounds(packer.level);
    RecordsSoFar so_far{0, 0, 0};
    std::size_t have = 0;
    bool at_end = false;
    std::uint64_t done = 0;
    Progress progress = progress_start(source_size, true);
    Outcome outcome{Failure::none, 0};
    while (outcome.failure == Failure::none) {
        while (!at_end && have < buffer.size()) {
            std::size_t got =
                std::fread(buffer.data() + have, 1, buffer.size() - have, source);
            at_end = got == 0;
            have += got;
        }
        if (std::ferror(source)) {
            outcome = {Failure::read, failed_errno()};
            break;
        }
        if (have == 0)
            break;
        PackedRecord packed = pack_record(packer, std::span(buffer.data(), have), record);
        if (packed.error != Z_OK) {
            outcome = {Failure::compress, packed.error};
            break;
        }
        so_far = {so_far.count + 1, so_far.bytes + packed.record_bytes, packed.record_bytes};
        done += packed.source_bytes;
        have -= packed.source_bytes;
        // The source may have grown since its size was taken: what is
        // left counts at least as much as what is still buffered.
        std::uint64_t left = std::max<std::uint64_t>(source_size > done ? source_size - done : 0,
                                                     have);
        if (!container_can_hold(so_far, left, bounds)) {
            outcome = {Failure::too_large, 0};
            break;
        }
        if (std::fwrite(record.data(), 1, packed.record_bytes, spool) != packed.record_bytes) {
            outcome = {Failure::spool, failed_errno()};
            break;
        }
        sizes.push_back(static_cast<std::uint16_t>(packed.record_bytes));
        std::memmove(buffer.data(), buffer.data() + packed.source_bytes, have);
        progress_update(progress, done);
    }
    progress_end(progress);  // it writes to standard error: after errno was taken
    return outcome;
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
    else if (!request.to_stdout && !request.force && path_exists(out))
        ok = fail("'%s' exists; use -f to replace it", out);
    if (ok && !container_can_hold({0, 0, 0}, source_size, record_bounds(request.level)))
        ok = report({Failure::too_large, 0}, source_path, out);
    RecordPacker packer;
    if (ok) {
        if (int result = packer_start(packer, request.level); result != Z_OK) {
            ok = report({Failure::compress, result}, source_path, out);
            packer_end(packer);
        }
    }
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
        outcome = write_records(packer, source, source_size, spool, sizes);
    packer_end(packer);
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
        bool closed = std::fclose(temp) == 0;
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

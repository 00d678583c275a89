#include "pack.h"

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

namespace {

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

// Compresses the source chunk by chunk and appends each record to spool.
// Stores each record's size in sizes. Reports a failure, naming the source
// or the output that the spool is for, and returns false.
bool write_records(std::FILE* source, const char* source_path,
                   std::uint64_t source_size, std::FILE* spool,
                   const char* output, int level,
                   std::vector<std::uint16_t>& sizes)
{
    std::array<std::uint8_t, 2 * kBlockSize> buffer;
    std::array<std::uint8_t, kWindowSize> record;
    std::size_t have = 0;
    bool at_end = false;
    std::uint64_t done = 0;
    RecordPacker packer;
    if (int result = packer_start(packer, level); result != Z_OK) {
        packer_end(packer);
        return fail("cannot compress '%s': %s", source_path, zError(result));
    }
    Progress progress = progress_start(source_size, true);
    for (;;) {
        while (!at_end && have < buffer.size()) {
            std::size_t got =
                std::fread(buffer.data() + have, 1, buffer.size() - have, source);
            at_end = got == 0;
            have += got;
        }
        if (have == 0)
            break;
        PackedRecord packed = pack_record(packer, std::span(buffer.data(), have), record);
        if (packed.error != Z_OK) {
            progress_end(progress);
            packer_end(packer);
            return fail("cannot compress '%s': %s", source_path, zError(packed.error));
        }
        if (std::fwrite(record.data(), 1, packed.record_bytes, spool) !=
            packed.record_bytes) {
            progress_end(progress);
            packer_end(packer);
            return fail("cannot write '%s': %s", output, std::strerror(errno));
        }
        sizes.push_back(static_cast<std::uint16_t>(packed.record_bytes));
        have -= packed.source_bytes;
        std::memmove(buffer.data(), buffer.data() + packed.source_bytes, have);
        done += packed.source_bytes;
        progress_update(progress, done);
    }
    progress_end(progress);
    packer_end(packer);
    if (std::ferror(source))
        return fail("cannot read '%s': %s", source_path, std::strerror(errno));
    return true;
}

// Writes header and table to container, then the records from the spool
// file. Reports a failure, naming the output, and returns false.
bool assemble(std::FILE* container, const char* output, const char* spool_path, const std::string& name, const char* note,
              const std::vector<std::uint16_t>& sizes)
{
    std::uint64_t count = sizes.size() + 1;
    std::uint64_t offset = kTableOffset + kEntrySize * count;
    std::uint64_t last_offset = offset;
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        last_offset += sizes[i];
    if (count > UINT32_MAX || last_offset >= kOffsetLimit)
        return fail("source too large for a container: records must start below 2 GiB");

    std::array<std::uint8_t, kHeaderSize> header;
    write_header(header, name, note, static_cast<std::uint32_t>(count));
    std::array<std::uint8_t, kEntrySize> entry;
    bool ok = std::fwrite(header.data(), 1, header.size(), container) == header.size();
    write_entry(entry, 0);
    ok = ok && std::fwrite(entry.data(), 1, entry.size(), container) == entry.size();
    for (std::uint16_t size : sizes) {
        write_entry(entry, static_cast<std::uint32_t>(offset));
        ok = ok && std::fwrite(entry.data(), 1, entry.size(), container) == entry.size();
        offset += size;
    }
    std::FILE* spool = std::fopen(spool_path, "rb");
    if (spool == nullptr)
        return fail("cannot write '%s': %s", output, std::strerror(errno));
    std::array<char, 64 * 1024> copy;
    for (std::size_t got; ok && (got = std::fread(copy.data(), 1, copy.size(), spool)) > 0;)
        ok = std::fwrite(copy.data(), 1, got, container) == got;
    bool read_ok = !std::ferror(spool);
    std::fclose(spool);
    if (!read_ok || !ok)
        return fail("cannot write '%s': %s", output, std::strerror(errno));
    return true;
}

} // namespace

bool pack_file(const PackRequest& request)
{
    std::string name = request.name != nullptr ? request.name : base_name(request.source);
    if (name.size() > kMaxStoredName)
        return fail("stored name '%s' is longer than %zu bytes", name.c_str(), kMaxStoredName);
    if (stored_name_refused(name))
        return fail("stored name '%s' would be refused by kwil2file: it is empty, "
                    "absolute or has a '..' component", name.c_str());
    if (std::strlen(request.note) > kMaxNote)
        return fail("note is longer than %zu bytes", kMaxNote);
    std::string output = request.output != nullptr ? request.output
                                                   : default_output(request.source);

    std::uint64_t source_size = 0;
    std::FILE* source = open_container(request.source, &source_size);
    if (source == nullptr)
        return fail("cannot read '%s': %s", request.source, std::strerror(errno));
    if (same_file(request.source, output.c_str())) {
        std::fclose(source);
        return fail("'%s' is the source file", output.c_str());
    }
    if (!request.force && path_exists(output.c_str())) {
        std::fclose(source);
        return fail("'%s' exists; use -f to replace it", output.c_str());
    }

    char temp_path[kTempNameSize];
    char spool_path[kTempNameSize];
    std::FILE* temp = create_temp_beside(output.c_str(), temp_path);
    if (temp == nullptr) {
        std::fclose(source);
        return fail("cannot write '%s': %s", output.c_str(), std::strerror(errno));
    }
    std::FILE* spool = create_temp_beside(output.c_str(), spool_path);
    if (spool == nullptr) {
        int saved = errno;
        std::fclose(source);
        std::fclose(temp);
        std::remove(temp_path);
        return fail("cannot write '%s': %s", output.c_str(), std::strerror(saved));
    }

    std::vector<std::uint16_t> sizes;
    bool ok = write_records(source, request.source, source_size, spool, output.c_str(),
                            request.level, sizes);
    std::fclose(source);
    if (std::fclose(spool) != 0 && ok)
        ok = fail("cannot write '%s': %s", output.c_str(), std::strerror(errno));
    ok = ok && assemble(temp, output.c_str(), spool_path, name, request.note, sizes);
    std::remove(spool_path);
    if (std::fclose(temp) != 0 && ok)
        ok = fail("cannot write '%s': %s", output.c_str(), std::strerror(errno));
    if (ok && !move_into_place(temp_path, output.c_str(), request.force)) {
        ok = errno == EEXIST
                 ? fail("'%s' exists; use -f to replace it", output.c_str())
                 : fail("cannot write '%s': %s", output.c_str(), std::strerror(errno));
    }
    if (!ok)
        std::remove(temp_path);
    return ok;
}

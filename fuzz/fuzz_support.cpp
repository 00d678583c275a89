/*
 * Gives the fuzz targets a place to run, streams in memory, and a second reading of the container
 * format to judge the program by. Targets that need real files go through run_in_scratch_dir,
 * which empties the directory, runs one input there and goes back. Targets in memory rewind a
 * fixed stream, have the program write to it and take the bytes as a view. For the expected
 * result, reference_entries must come first, since reference_output relies on its count to stay
 * inside the input. Any failed step or check ends in invariant_failed, which aborts the process.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include <zlib.h>

#include "kwil/container_builder.h"
#include "kwil/container_writer.h"
#include "kwil/convert.h"

namespace fs = std::filesystem;

namespace {

// Both are set on the first entry and kept for the process. An empty scratch_dir means that no
// directory has been made yet.
std::string scratch_dir;
int home_dir = -1;

void remove_scratch_dir()
{
    std::error_code error;
    fs::remove_all(scratch_dir, error);
}

} // namespace

void enter_empty_scratch_dir()
{
    if (scratch_dir.empty()) {
        std::error_code error;
        std::string pattern = (fs::temp_directory_path(error) / "kwil_fuzz_XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
        if (mkdtemp(pattern.data()) == nullptr)
            invariant_failed("scratch directory", pattern);
        scratch_dir = pattern;
        // Opened before the first chdir, while "." is still the directory the fuzzer was started
        // in.
        home_dir = open(".", O_RDONLY | O_DIRECTORY);
        // Runs at a normal exit only: abort skips it, so a broken invariant leaves the input's
        // files on disk.
        std::atexit(remove_scratch_dir);
    }
    if (chdir(scratch_dir.c_str()) != 0)
        invariant_failed("scratch directory", scratch_dir);
    std::error_code error;
    // Clears what the previous input left. This happens on entering, so an input's files stay
    // until the next one.
    for (const auto& entry : fs::directory_iterator(".", error))
        fs::remove_all(entry.path(), error);
}

void leave_scratch_dir()
{
    if (fchdir(home_dir) != 0)
        invariant_failed("leaving the scratch directory", scratch_dir);
}

int run_in_scratch_dir(void (*run_one)(const std::uint8_t*, std::size_t),
                       const std::uint8_t* data, std::size_t size)
{
    enter_empty_scratch_dir();
    run_one(data, size);
    leave_scratch_dir();
    return 0;
}

void write_file(const char* name, const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(name, "wb");
    // Closing is part of the check because buffered bytes may fail to be written only then. An
    // input of size 0 passes and makes an empty file.
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        invariant_failed("writing the input", name);
}

std::string read_file(const char* name, bool* exists)
{
    std::string content;
    std::FILE* file = std::fopen(name, "rb");
    *exists = file != nullptr;
    if (file == nullptr)
        return content;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        content.append(buffer, got);
    std::fclose(file);
    return content;
}

std::string list_scratch_dir()
{
    // Directory order is unspecified; the set sorts the names, so that callers can compare the
    // joined string with a fixed one.
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(".", error))
        names.insert(entry.path().filename().string());
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : "/") + name;
    return joined;
}

std::string convert_to_string(const char* path)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    convert_container_to(path, out);
    // The stream must be closed before buffer and size are read: open_memstream brings them up to
    // date only on a flush or close. The buffer is then the caller's to free.
    std::fclose(out);
    std::string printed(buffer, size);
    std::free(buffer);
    return printed;
}

std::FILE* fixed_stream(std::size_t room, char** buffer)
{
    // fmemopen keeps the last byte of its buffer for a NUL after the bytes
    // written: one more, for room bytes to fit.
    *buffer = new char[room + 1];
    std::FILE* stream = fmemopen(*buffer, room + 1, "wb");
    if (stream == nullptr)
        invariant_failed("fmemopen", "");
    return stream;
}

std::string_view fixed_stream_bytes(std::FILE* stream, const char* buffer)
{
    // A stream that ran out of room drops the rest without a word from the
    // writes: its bytes would then be a prefix taken for the whole.
    if (std::fflush(stream) != 0 || std::ferror(stream))
        invariant_failed("a stream in memory ran out of room", "");
    // The position is the length written since the rewind. Bytes of a longer, earlier input may
    // still lie beyond it in the buffer and must not be counted.
    long length = std::ftell(stream);
    if (length < 0)
        invariant_failed("ftell on a stream in memory", "");
    return {buffer, static_cast<std::size_t>(length)};
}

std::uint64_t reported_output_size(const std::string& summary)
{
    std::size_t at = summary.find("; kwil2file writes ");
    if (at == std::string::npos)
        invariant_failed("no summary line", summary);
    // 19 is the length of the text searched for, so the parse starts at the first digit.
    return std::strtoull(summary.c_str() + at + 19, nullptr, 10);
}

std::string_view pack_in_memory(std::span<const std::uint8_t> source, int level)
{
    // Every record holds a whole chunk but the source's last, and takes at
    // most a window; a byte more for the stream's own end.
    std::size_t records = source.size() / kChunkSize + 1;
    std::size_t spool_room = records * kWindowSize + 1;
    // One entry more than there are records, because the table's entry 0 holds no record.
    std::size_t container_room = kHeaderSize + kEntrySize * (records + 1) + spool_room;
    // The spool and the container go to buffers kept from one input to the
    // next, and a pack's segment is megabytes: reserving them for every
    // input would be much of a fast target's time under AddressSanitizer.
    static std::vector<char> spool_bytes, container_bytes;
    // The buffers only grow, and do so before the streams are opened on them, since a resize may
    // move the bytes.
    if (spool_bytes.size() < spool_room)
        spool_bytes.resize(spool_room);
    if (container_bytes.size() < container_room + 1)
        container_bytes.resize(container_room + 1);  // and fmemopen's NUL
    // Allocated on the first call and kept for every later one.
    static void* work = std::malloc(container_build_work_size());
    std::FILE* input = fmemopen(const_cast<std::uint8_t*>(source.data()), source.size(), "rb");
    std::FILE* spool = fmemopen(spool_bytes.data(), spool_room, "w+b");
    std::FILE* container = fmemopen(container_bytes.data(), container_room + 1, "wb");
    if (input == nullptr || spool == nullptr || container == nullptr || work == nullptr)
        invariant_failed("streams in memory for packing", "");
    RecordBuild build{input, source.size(), spool, level, kInMemoryThreads, work, nullptr,
                      nullptr};
    bool packed = build_container(build, container, "out.bin", "fuzz").failure == BuildFailure::none;
    // Taken while the stream is still open, as the length comes from its position. Closing it
    // leaves the bytes in place, because the buffer belongs to container_bytes.
    std::string_view packed_bytes = fixed_stream_bytes(container, container_bytes.data());
    std::fclose(input);
    std::fclose(spool);
    std::fclose(container);
    if (!packed)
        invariant_failed("pack failed", std::to_string(source.size()));
    return packed_bytes;
}

void invariant_failed(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "invariant broken: %s\n%s\n", what, detail.c_str());
    std::abort();
}

namespace {

// Little-endian: the bytes 10 02 00 00 in hex give 528. Widening before the shift keeps a top byte
// of 80 hex or more from reaching an int's sign bit.
std::uint64_t read_u32(const std::uint8_t* p)
{
    return p[0] | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
           std::uint64_t{p[3]} << 24;
}

} // namespace

std::uint64_t reference_entries(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t count = size >= 92 ? read_u32(data + 88) : 0;
    // An input of 130 bytes has 38 after the header, room for 2 whole entries, so a claimed count
    // of 5 becomes 2. The test on size also keeps the subtraction from wrapping.
    return size > 92 ? std::min<std::uint64_t>(count, (size - 92) / 16) : 0;
}

std::string reference_output(const std::uint8_t* data, std::size_t size,
                             std::uint64_t entries)
{
    // One inflate state for every record, reset for each: what uncompress
    // leaves in the block, without its allocations, which would be most of
    // a fast target's time.
    static z_stream stream = [] {
        z_stream z{};
        if (inflateInit(&z) != Z_OK)
            invariant_failed("inflateInit", "");
        return z;
    }();
    std::string output;
    for (std::uint64_t i = 1; i < entries; ++i) {
        // Within the input for every i below the count that reference_entries gives.
        std::uint64_t offset = read_u32(data + 92 + 16 * i);
        if (offset >= size || offset >= (1u << 31))
            continue;
        std::size_t window = std::min<std::size_t>(4096, size - offset);
        const std::uint8_t* record = data + offset;
        std::uint64_t length = 0;
        std::size_t prefix = 0;
        // Each byte carries seven bits above its lowest bit, the least significant group first,
        // and a lowest bit of 1 marks the last byte. The bytes 90 03 in hex give 72 + (1 << 7) =
        // 200, with a prefix of 2.
        for (std::size_t k = 0; k < 5 && k < window; ++k) {
            length |= (std::uint64_t{record[k]} >> 1) << (7 * k);
            if (record[k] & 1) {
                prefix = k + 1;
                break;
            }
        }
        // Skips a prefix with no last byte within five bytes or the window, and a length that
        // needs more than 32 bits, which five groups of seven can hold.
        if (prefix == 0 || length >> 32 != 0)
            continue;
        std::uint8_t block[4096];
        // Clears whatever the record before left, including the error state of a broken stream.
        inflateReset(&stream);
        stream.next_in = const_cast<Bytef*>(record + prefix);
        // A length that claims more than the window holds is cut to the window.
        stream.avail_in = static_cast<uInt>(std::min<std::uint64_t>(length, window - prefix));
        stream.next_out = block;
        stream.avail_out = sizeof block;
        // The result is ignored on purpose: a damaged or cut stream still counts for the bytes it
        // gave before stopping, and avail_out tells how many those are.
        inflate(&stream, Z_FINISH);
        output.append(reinterpret_cast<const char*>(block), sizeof block - stream.avail_out);
    }
    return output;
}

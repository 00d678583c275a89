/*
 * Builds the inputs the unit tests feed to the code under test, and the stream and directory
 * helpers around them. Records go from raw bytes through deflated and framed into container_of,
 * which lays out header, table and records by hand, so a test can point entries at wrong places.
 * packed_container instead runs the project's builder over temporary files and collects the result
 * with read_all. The byte generators depend on size and seed alone, so a failing case can be
 * repeated.
 */
#include "test_support.h"

#include <array>
#include <cstdlib>
#include <random>
#include <system_error>

#include <gtest/gtest.h>
#include <zlib.h>

#include "kwil/container_builder.h"
#include "kwil/container_format.h"

namespace fs = std::filesystem;

Bytes random_bytes(std::size_t size, unsigned seed)
{
    // The standard fixes mt19937's output for a given seed, so the bytes are the same on every
    // platform; a distribution from the library would not promise that.
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(generator());
    return bytes;
}

Bytes deflated(const Bytes& data, int level)
{
    // size goes in as the room compressBound allows for the worst case and comes back from
    // compress2 as the length written, hence the resize afterwards.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level),
              Z_OK);
    out.resize(size);
    return out;
}

Bytes framed(const Bytes& stream)
{
    std::array<std::uint8_t, kMaxPrefixSize> prefix;
    std::size_t size = encode_length_prefix(static_cast<std::uint32_t>(stream.size()), prefix);
    Bytes out(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(size));
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

Bytes container_of(const std::vector<Bytes>& records, std::uint32_t record_count,
                   const std::function<std::size_t(std::uint32_t)>& pick)
{
    // The table's length follows record_count, not records.size(), so the two may differ. Offsets
    // count from the start of the file and fit the layout below only while kHeaderSize equals
    // kTableOffset.
    std::uint64_t table_end = kTableOffset + std::uint64_t{kEntrySize} * record_count;
    std::vector<std::uint32_t> offsets;
    Bytes body;
    for (const Bytes& record : records) {
        offsets.push_back(static_cast<std::uint32_t>(table_end + body.size()));
        body.insert(body.end(), record.begin(), record.end());
    }
    Bytes container(kHeaderSize + kEntrySize * std::size_t{record_count}, 0);
    write_le32(container.data() + kRecordCountOffset, record_count);
    for (std::uint32_t i = 1; i < record_count; ++i) {
        std::size_t chosen = pick(i);
        // Both markers are tested before at(), which throws for an index that is no record. With
        // records of 5 and 7 bytes, the offsets are table_end and table_end + 5, and kPastTheFile
        // gives table_end + 22.
        std::uint32_t offset = chosen == kPastTheFile
                                   ? static_cast<std::uint32_t>(table_end + body.size() + 10)
                               : chosen == kAt2To31 ? 0x80000000u
                                                    : offsets.at(chosen);
        write_le32(container.data() + kTableOffset + kEntrySize * i, offset);
    }
    container.insert(container.end(), body.begin(), body.end());
    return container;
}

Bytes text_bytes(std::size_t size, unsigned seed)
{
    static const char* const words[] = {"the ",     "record ", "of ",    "a ",     "card ",
                                        "holds ",   "chunk ",  "bytes, ", "and ",  "table ",
                                        "window.\n", "device ", "sector ", "lost ", "found "};
    std::mt19937 generator(seed);
    Bytes bytes;
    // The loop stops after a whole word, at most 7 bytes over, so 16 spare bytes avoid a
    // reallocation; the resize then cuts the last word short.
    bytes.reserve(size + 16);
    while (bytes.size() < size)
        for (const char* c = words[generator() % std::size(words)]; *c != 0; ++c)
            bytes.push_back(static_cast<std::uint8_t>(*c));
    bytes.resize(size);
    return bytes;
}

Bytes packed_container(const Bytes& source, int level, const char* name)
{
    std::FILE* input = std::tmpfile();
    std::FILE* container = std::tmpfile();
    Bytes packed;
    if (input == nullptr || container == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
    } else if (!source.empty() &&
               std::fwrite(source.data(), 1, source.size(), input) != source.size()) {
        ADD_FAILURE() << "writing the source failed";
    } else {
        // The stream was just written, so it must be repositioned before it can be read, and
        // reading has to begin at the first byte.
        std::rewind(input);
        RecordBuild build{input, source.size(), container, level, 1, nullptr, nullptr, nullptr};
        std::vector<std::uint16_t> sizes;
        EXPECT_EQ(build_container_in_place(build, container, name, "", sizes).failure,
                  BuildFailure::none);
        std::string bytes = read_all(container);
        packed.assign(bytes.begin(), bytes.end());
    }
    if (input != nullptr)
        std::fclose(input);
    if (container != nullptr)
        std::fclose(container);
    return packed;
}

std::string read_all(std::FILE* stream)
{
    std::rewind(stream);
    std::string bytes;
    // c is an int so that a byte of 0xFF, read as 255, is not taken for EOF. A read error also
    // ends the loop.
    for (int c; (c = std::fgetc(stream)) != EOF;)
        bytes.push_back(static_cast<char>(c));
    return bytes;
}

namespace {

fs::path make_scratch_dir()
{
#ifdef _WIN32
    // No mkdtemp here. create_directory creates or reports an existing
    // directory in one step, so a fresh random name until one is new is as
    // safe.
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path dir = fs::temp_directory_path() / ("kwil_unit_" + std::to_string(entropy()));
        std::error_code error;
        // False without an error means the name already exists, so another is tried; a real error
        // would only repeat and ends the loop.
        if (fs::create_directory(dir, error))
            return dir;
        if (error)
            break;
    }
    return {};
#else
    std::string name = (fs::temp_directory_path() / "kwil_unit_XXXXXX").string();
    // mkdtemp replaces the X's in name's own buffer, so name holds the finished path afterwards.
    if (!mkdtemp(name.data()))
        return {};
    return name;
#endif
}

} // namespace

ScratchDir::ScratchDir() : path(make_scratch_dir()) {}

ScratchDir::~ScratchDir()
{
    // Taking an error code keeps remove_all from throwing out of the destructor, which would end
    // the program; a directory that cannot be removed is left behind silently.
    std::error_code ignored;
    if (!path.empty())
        fs::remove_all(path, ignored);
}

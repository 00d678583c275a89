#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kwil/container_builder.h"
#include "kwil/container_writer.h"
#include "test_support.h"

namespace {

// A stream of the system's temporary files holding bytes, read from its start.
std::FILE* stream_of(const std::vector<std::uint8_t>& bytes)
{
    std::FILE* stream = std::tmpfile();
    if (stream == nullptr) {
        ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
        return nullptr;
    }
    // An empty source has no data to hand fwrite, which must not be null.
    if (!bytes.empty()) {
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
    }
    std::rewind(stream);
    return stream;
}

// A segment: the source bytes packed on one thread, a whole number of chunks.
constexpr std::uint64_t kSegmentBytes = 64 * kChunkSize;

// Ten segments and a part, so that threads pack side by side.
std::vector<std::uint8_t> long_source()
{
    std::vector<std::uint8_t> bytes((5u << 20) / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 % 251 ^ i >> 12);
    return bytes;
}

struct Heard {
    std::vector<std::uint64_t> done;
};

void hear(void* context, std::uint64_t source_done)
{
    static_cast<Heard*>(context)->done.push_back(source_done);
}

// The records go to the stream given, end to end, and nothing else does;
// progress is heard after each segment, up to the whole source; the records
// are the same on one thread and on two.
TEST(ContainerBuilder, RecordsGoToTheirStreamAndProgressReachesTheSource)
{
    std::vector<std::uint8_t> source = long_source();
    std::vector<std::uint16_t> first;
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        std::FILE* input = stream_of(source);
        std::FILE* records = std::tmpfile();
        ASSERT_NE(input, nullptr);
        ASSERT_NE(records, nullptr);
        Heard heard;
        RecordBuild build{input, source.size(), records, 1, threads, nullptr, hear, &heard};
        std::vector<std::uint16_t> sizes;
        BuildResult result = build_records(build, sizes);
        EXPECT_EQ(result.failure, BuildFailure::none);
        EXPECT_EQ(static_cast<std::uint64_t>(std::ftell(records)), records_bytes(sizes));
        std::vector<std::uint64_t> segments;
        for (std::uint64_t end = kSegmentBytes; end < source.size(); end += kSegmentBytes)
            segments.push_back(end);
        segments.push_back(source.size());
        EXPECT_EQ(heard.done, segments);
        if (threads == 1)
            first = sizes;
        else
            EXPECT_EQ(sizes, first);
        EXPECT_EQ(container_bytes(sizes), kTableOffset + kEntrySize * (sizes.size() + 1) +
                                              records_bytes(sizes));
        std::fclose(input);
        std::fclose(records);
    }
}

// Words in a seeded order, so that deflate finds matches of many lengths.
std::vector<std::uint8_t> text_like(std::size_t size)
{
    static const char* const words[] = {"the ", "record ", "of ", "a ", "container ",
                                        "holds ", "chunk ", "bytes, ", "and ", "window.\n"};
    std::mt19937 generator(11);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size + 16);
    while (bytes.size() < size)
        for (const char* c = words[generator() % 10]; *c != 0; ++c)
            bytes.push_back(static_cast<std::uint8_t>(*c));
    bytes.resize(size);
    return bytes;
}

std::vector<std::uint8_t> random_like(std::size_t size)
{
    return random_bytes(size, 5);
}

// Packs source at level on threads into sizes; returns the records' bytes.
std::vector<std::uint8_t> packed_records(const std::vector<std::uint8_t>& source, int level,
                                         unsigned threads, std::vector<std::uint16_t>& sizes)
{
    std::FILE* input = stream_of(source);
    std::FILE* records = std::tmpfile();
    if (input == nullptr || records == nullptr)
        return {};
    RecordBuild build{input, source.size(), records, level, threads, nullptr, nullptr, nullptr};
    EXPECT_EQ(build_records(build, sizes).failure, BuildFailure::none);
    std::vector<std::uint8_t> bytes(records_bytes(sizes));
    std::rewind(records);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), records), bytes.size());
    std::fclose(input);
    std::fclose(records);
    return bytes;
}

// Every chunk is one record, whether it compresses or not, and segments end
// on a chunk: a source of N bytes is ceil(N / 4083) records at every level,
// at, around and far from multiples of a chunk and of a segment. A source
// long enough for the pool gives the same records on any thread count.
TEST(ContainerBuilder, RecordCountIsTheSourceSizeInChunks)
{
    const std::size_t sizes[] = {0, 1, 4082, 4083, 4084, 2 * 4083, 2 * 4083 + 1, 100000,
                                 kSegmentBytes - 1, kSegmentBytes, kSegmentBytes + 1,
                                 1u << 20, (2u << 20) + 1, (3u << 20) + 12345};
    const unsigned every = std::max(1u, std::thread::hardware_concurrency());
    for (bool text : {true, false}) {
        const std::vector<std::uint8_t> all = text ? text_like(sizes[13]) : random_like(sizes[13]);
        for (std::size_t size : sizes) {
            std::vector<std::uint8_t> source(all.begin(), all.begin() + static_cast<long>(size));
            for (int level = 0; level <= 9; ++level) {
                SCOPED_TRACE((text ? "text, " : "random, ") + std::to_string(size) +
                             " bytes, level " + std::to_string(level));
                std::vector<std::uint16_t> one;
                std::vector<std::uint8_t> alone = packed_records(source, level, 1, one);
                ASSERT_EQ(one.size(), (size + kChunkSize - 1) / kChunkSize);
                if (size <= 2 * kSegmentBytes)
                    continue;
                for (unsigned threads : {2u, 4u, every}) {
                    SCOPED_TRACE("threads " + std::to_string(threads));
                    std::vector<std::uint16_t> many;
                    EXPECT_EQ(packed_records(source, level, threads, many), alone);
                    EXPECT_EQ(many, one);
                }
            }
        }
    }
}

// Everything stream holds, read from its start.
std::vector<std::uint8_t> contents(std::FILE* stream)
{
    std::vector<std::uint8_t> bytes;
    std::rewind(stream);
    for (int c; (c = std::fgetc(stream)) != EOF;)
        bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

// The container of source at level on threads: in place, or through a
// spool. Its bytes, or none when the build failed (the failure in *failure).
std::vector<std::uint8_t> built(const std::vector<std::uint8_t>& source,
                                std::uint64_t claimed_size, int level, unsigned threads,
                                bool in_place, BuildFailure* failure)
{
    std::FILE* input = stream_of(source);
    std::FILE* container = std::tmpfile();
    std::FILE* spool = in_place ? container : std::tmpfile();
    if (input == nullptr || container == nullptr || spool == nullptr)
        return {};
    RecordBuild build{input, claimed_size, spool, level, threads, nullptr, nullptr, nullptr};
    std::vector<std::uint16_t> sizes;
    *failure = in_place ? build_container_in_place(build, container, "out.bin", "note", sizes)
                                  .failure
                        : build_container(build, container, "out.bin", "note").failure;
    std::vector<std::uint8_t> bytes = contents(container);
    if (in_place && *failure == BuildFailure::none) {
        EXPECT_EQ(container_bytes(sizes), bytes.size());
    }
    std::fclose(input);
    std::fclose(container);
    if (!in_place)
        std::fclose(spool);
    return *failure == BuildFailure::none ? bytes : std::vector<std::uint8_t>{};
}

// A container written in place is the one a spool gives, byte for byte,
// whether its records stay within what is held in memory (256 KiB), just
// pass it or pass it far, on any number of threads.
TEST(ContainerBuilder, InPlaceIsTheSpooledContainer)
{
    const unsigned every = std::max(1u, std::thread::hardware_concurrency());
    struct Case {
        const char* what;
        std::vector<std::uint8_t> source;
        int level;
    } cases[] = {{"empty", {}, 9},
                 {"one byte", {'x'}, 9},
                 {"one chunk", random_like(kChunkSize), 9},
                 {"records just short of 256 KiB", random_like(250000), 0},
                 {"records just past 256 KiB", random_like(270000), 0},
                 {"text of many segments", long_source(), 6},
                 {"random of many segments", random_like(3u << 20), 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildFailure failure = BuildFailure::none;
        std::vector<std::uint8_t> spooled =
            built(c.source, c.source.size(), c.level, 1, false, &failure);
        ASSERT_EQ(failure, BuildFailure::none);
        for (unsigned threads : {1u, 2u, every}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            EXPECT_EQ(built(c.source, c.source.size(), c.level, threads, true, &failure),
                      spooled);
            EXPECT_EQ(failure, BuildFailure::none);
        }
    }
}

// The room for the table is made from the size the source had when it was
// opened: a source that then gives more or fewer records is refused, not
// written with a table that lists other records than it holds, once its
// records are past what waits in memory (256 KiB). Before, no room is made
// yet: the container is the one of what was read, whatever the size said,
// as for the system's pseudo-files, which say 0.
TEST(ContainerBuilder, InPlaceTakesASourceThatIsNotItsSizeOnlyWhileItsRecordsWait)
{
    const std::vector<std::uint8_t> small = random_like(3 * kChunkSize);
    const std::vector<std::uint8_t> large = random_like(100 * kChunkSize);  // 400 KiB at level 0
    // Records of a few KiB, from a size that starts threads: segments are
    // still cut where one thread cuts them.
    const std::vector<std::uint8_t> zeros(3000000, 0);
    struct Case {
        const std::vector<std::uint8_t>& source;
        std::uint64_t claimed;
        int level;
        BuildFailure failure;
    } cases[] = {{small, 0, 0, BuildFailure::none},
                 {small, 2 * kChunkSize, 0, BuildFailure::none},
                 {small, 300 * kChunkSize, 0, BuildFailure::none},
                 {large, 0, 0, BuildFailure::changed},
                 {large, 99 * kChunkSize, 0, BuildFailure::changed},
                 {large, 100 * kChunkSize + 1, 0, BuildFailure::changed},
                 {large, 100 * kChunkSize - 1, 0, BuildFailure::none},
                 {zeros, 600000, 9, BuildFailure::none},
                 {zeros, 3 * 64 * kChunkSize + 5, 9, BuildFailure::none}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source.size()) + " bytes said to be " +
                     std::to_string(c.claimed));
        BuildFailure spooled_failure = BuildFailure::none;
        const std::vector<std::uint8_t> spooled =
            built(c.source, c.source.size(), c.level, 1, false, &spooled_failure);
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            BuildFailure failure = BuildFailure::none;
            std::vector<std::uint8_t> in_place =
                built(c.source, c.claimed, c.level, threads, true, &failure);
            EXPECT_EQ(failure, c.failure);
            if (c.failure == BuildFailure::none) {
                EXPECT_EQ(in_place, spooled);
            }
        }
    }
}

// A name or note past its field is refused before a byte of the source is
// read or a byte of the container written, whatever packing would cost.
TEST(ContainerBuilder, RefusesAFieldPastItsLimitBeforeReading)
{
    const std::string long_name(kMaxStoredName + 1, 'n'), long_note(kMaxNote + 1, 't');
    struct Case {
        const char* what;
        const std::string& name;
        const char* note;
    } cases[] = {{"name", long_name, "note"}, {"note", "out.bin", long_note.c_str()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* input = stream_of(std::vector<std::uint8_t>(10000, 'x'));
        std::FILE* spool = std::tmpfile();
        std::FILE* container = std::tmpfile();
        ASSERT_NE(input, nullptr);
        ASSERT_NE(spool, nullptr);
        ASSERT_NE(container, nullptr);
        RecordBuild build{input, 10000, spool, 9, 1, nullptr, nullptr, nullptr};
        BuildResult result = build_container(build, container, c.name, c.note);
        EXPECT_EQ(result.failure, BuildFailure::field);
        EXPECT_EQ(std::ftell(input), 0);
        EXPECT_EQ(std::ftell(spool), 0);
        EXPECT_EQ(std::ftell(container), 0);
        std::vector<std::uint16_t> sizes;
        EXPECT_EQ(write_header_and_table(container, c.name, c.note, sizes).failure,
                  BuildFailure::field);
        EXPECT_EQ(std::ftell(container), 0);
        build.records = container;
        EXPECT_EQ(build_container_in_place(build, container, c.name, c.note, sizes).failure,
                  BuildFailure::field);
        EXPECT_EQ(std::ftell(input), 0);
        EXPECT_EQ(std::ftell(container), 0);
        std::fclose(input);
        std::fclose(spool);
        std::fclose(container);
    }
}

} // namespace

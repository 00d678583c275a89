#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kwil/container_builder.h"
#include "kwil/container_writer.h"

namespace {

// A stream of the system's temporary files holding bytes, read from its start.
std::FILE* stream_of(const std::vector<std::uint8_t>& bytes)
{
    std::FILE* stream = std::tmpfile();
    if (stream == nullptr) {
        ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
        return nullptr;
    }
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
    std::rewind(stream);
    return stream;
}

// Two and a half segments of 1 MiB, so that two threads pack side by side.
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
        const std::vector<std::uint64_t> segments = {1u << 20, 2u << 20, source.size()};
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
        std::fclose(input);
        std::fclose(spool);
        std::fclose(container);
    }
}

} // namespace

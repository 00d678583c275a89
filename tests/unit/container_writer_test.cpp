#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <zlib.h>

#include "container_writer.h"

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t size)
{
    std::mt19937 generator(7);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(generator());
    return bytes;
}

std::vector<std::uint8_t> repetitive_bytes(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>("abcabd"[i % 6]);
    return bytes;
}

TEST(PackRecord, RecordFitsTheWindowAndInflatesToTheChunk)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> source;
        std::size_t expected_take;  // at every level
    };
    const std::vector<Case> cases = {
        {"one byte", {0x42}, 1},
        {"compressible, more than a chunk", repetitive_bytes(10000), 4096},
        {"compressible, exactly a chunk", repetitive_bytes(4096), 4096},
        {"incompressible", random_bytes(10000), 4083},
        {"incompressible, short", random_bytes(100), 100},
    };
    for (const Case& c : cases) {
        for (int level = 0; level <= 9; ++level) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            std::array<std::uint8_t, kWindowSize> record{};
            PackedRecord packed = pack_record(c.source, level, record);
            std::size_t expected = level == 0 ? std::min<std::size_t>(c.source.size(), 4083)
                                              : c.expected_take;
            ASSERT_EQ(packed.source_bytes, expected);
            ASSERT_LE(packed.record_bytes, kWindowSize);

            LengthPrefix prefix = decode_length_prefix(std::span(record.data(), packed.record_bytes));
            ASSERT_NE(prefix.size, 0u);
            ASSERT_EQ(prefix.size + prefix.packed_length, packed.record_bytes);
            std::array<std::uint8_t, kBlockSize> inflated{};
            uLongf inflated_length = inflated.size();
            ASSERT_EQ(uncompress(inflated.data(), &inflated_length, record.data() + prefix.size,
                                 prefix.packed_length),
                      Z_OK);
            ASSERT_EQ(inflated_length, packed.source_bytes);
            EXPECT_TRUE(std::equal(inflated.begin(), inflated.begin() + static_cast<long>(inflated_length),
                                   c.source.begin()));
        }
    }
}

TEST(PackRecord, HeaderAndEntryBytes)
{
    std::array<std::uint8_t, kHeaderSize> header;
    header.fill(0xAA);
    write_header(header, "hello.txt", "n", 2);
    ContainerHeader parsed = parse_header(header);
    EXPECT_STREQ(parsed.file_name, "hello.txt");
    EXPECT_STREQ(parsed.note, "n");
    EXPECT_EQ(parsed.record_count, 2u);
    for (std::size_t i = 9; i < kNoteOffset; ++i)
        EXPECT_EQ(header[i], 0) << i;  // the rest of a field is zero bytes

    std::array<std::uint8_t, kEntrySize> entry;
    entry.fill(0xAA);
    write_entry(entry, 124);
    const std::array<std::uint8_t, kEntrySize> expected = {124};
    EXPECT_EQ(entry, expected);
}

} // namespace

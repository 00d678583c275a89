#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <zlib.h>

#include "kwil/container_writer.h"
#include "test_support.h"

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t size)
{
    return ::random_bytes(size, 7);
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
        {"compressible, more than a chunk", repetitive_bytes(10000), 4083},
        {"compressible, a byte more than a chunk", repetitive_bytes(4084), 4083},
        {"compressible, exactly a chunk", repetitive_bytes(4083), 4083},
        {"incompressible", random_bytes(10000), 4083},
        {"incompressible, short", random_bytes(100), 100},
    };
    for (const Case& c : cases) {
        for (int level = 0; level <= 9; ++level) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            std::array<std::uint8_t, kWindowSize> record{};
            RecordPacker packer;
            ASSERT_EQ(packer_start(packer, level), Z_OK);
            PackedRecord packed = pack_record(packer, c.source, record);
            packer_end(packer);
            ASSERT_EQ(packed.error, Z_OK);
            ASSERT_EQ(packed.source_bytes, c.expected_take);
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

// The record pack_record gives for source at level, from a packer of its own.
std::vector<std::uint8_t> record_alone(const std::vector<std::uint8_t>& source, int level)
{
    RecordPacker packer;
    EXPECT_EQ(packer_start(packer, level), Z_OK);
    std::array<std::uint8_t, kWindowSize> record{};
    PackedRecord packed = pack_record(packer, source, record);
    packer_end(packer);
    return {record.begin(), record.begin() + static_cast<long>(packed.record_bytes)};
}

// What zlib's compress2 makes of the first take bytes of source, framed.
std::vector<std::uint8_t> compress2_record(const std::vector<std::uint8_t>& source,
                                           std::size_t take, int level)
{
    return framed(deflated(Bytes(source.begin(), source.begin() + static_cast<long>(take)), level));
}

TEST(PackRecord, OnePackerForManyChunksGivesWhatAFreshOneGives)
{
    // Guards the reset between chunks: a dictionary or a level left over
    // from the chunk before would change the records that follow it.
    const std::vector<std::vector<std::uint8_t>> chunks = {
        repetitive_bytes(4083), random_bytes(4083), repetitive_bytes(4096),
        {0x42}, random_bytes(100), repetitive_bytes(3000),
    };
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        RecordPacker packer;
        ASSERT_EQ(packer_start(packer, level), Z_OK);
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            SCOPED_TRACE("chunk " + std::to_string(i));
            std::array<std::uint8_t, kWindowSize> record{};
            PackedRecord packed = pack_record(packer, chunks[i], record);
            ASSERT_EQ(packed.error, Z_OK);
            std::vector<std::uint8_t> got(record.begin(),
                                          record.begin() + static_cast<long>(packed.record_bytes));
            EXPECT_EQ(got, record_alone(chunks[i], level));
        }
        packer_end(packer);
    }
}

TEST(PackRecord, AChunkIsWhatZlibMakesOfItAndFitsTheWindow)
{
    // Random bytes then zero bytes, a chunk in all: around 4040 random bytes
    // deflate turns from compressed blocks to a stored one, whose stream
    // takes the 4094 bytes that fit after a two-byte prefix. The record is
    // zlib's stream, never the fallback's, and never past the window.
    std::vector<std::uint8_t> noise = random_bytes(kChunkSize);
    for (int level = 1; level <= 9; ++level) {
        int filled = 0;
        for (std::size_t random_part = 3950; random_part <= kChunkSize; ++random_part) {
            SCOPED_TRACE("level " + std::to_string(level) + ", random bytes: " +
                         std::to_string(random_part));
            std::vector<std::uint8_t> chunk(noise.begin(),
                                            noise.begin() + static_cast<long>(random_part));
            chunk.resize(kChunkSize, 0);
            std::vector<std::uint8_t> whole = compress2_record(chunk, kChunkSize, level);
            ASSERT_LE(whole.size(), kWindowSize);
            EXPECT_EQ(record_alone(chunk, level), whole);
            filled += whole.size() == kWindowSize;
        }
        EXPECT_GT(filled, 0);
    }
}

TEST(PackRecord, StoredRecordsAreZlibsLevel0Streams)
{
    for (std::size_t size : {1u, 100u, 116u, 117u, 4082u, 4083u, 4096u}) {
        SCOPED_TRACE("size " + std::to_string(size));
        std::vector<std::uint8_t> source = random_bytes(size);
        EXPECT_EQ(record_alone(source, 0),
                  compress2_record(source, std::min<std::size_t>(size, kChunkSize), 0));
    }
}

TEST(ContainerCanHold, RefusesAsSoonAsARecordMustStartAt2GiB)
{
    // At level 0 every record but the last is a whole window holding 4083
    // source bytes, so a source of k * 4083 bytes gives k records, the
    // last at 92 + 16 * (k + 1) + 4096 * (k - 1): below 2^31 up to k =
    // 522248 (at 2147479788), not for 522249 (at 2147483900).
    constexpr std::uint64_t kFits = 522248, kStored = 4083;
    // At other levels a record takes at least 8 bytes besides its entry:
    // 89478481 records of 4083 bytes each could still fit, one more could not.
    constexpr std::uint64_t kMostRecords = 89478481;
    struct Case {
        const char* name;
        RecordsSoFar so_far;
        std::uint64_t source_left;
        int level;
        bool can_hold;
    };
    const std::vector<Case> cases = {
        {"nothing at all", {0, 0, 0}, 0, 9, true},
        {"a small source, up front", {0, 0, 0}, 1 << 20, 9, true},
        {"level 0, the largest source, up front", {0, 0, 0}, kFits * kStored, 0, true},
        // Every record but the source's last holds a whole chunk, so the
        // record count is known up front: a byte more is already refused.
        {"level 0, one byte more, up front", {0, 0, 0}, kFits * kStored + 1, 0, false},
        {"level 0, the largest source, at its last record",
         {kFits - 1, (kFits - 1) * 4096, 4096}, kStored, 0, true},
        {"level 0, one record more, when it is written",
         {kFits + 1, (kFits + 1) * 4096, 4096}, 0, 0, false},
        {"level 0, one record more, before it is written",
         {kFits, kFits * 4096, 4096}, 1, 0, false},
        {"level 9, most records, up front", {0, 0, 0}, kMostRecords * kStored, 9, true},
        {"level 9, one more, up front", {0, 0, 0}, kMostRecords * kStored + 1, 9, false},
        // 1000 records, the last of 100 bytes, starting at
        // 92 + 16 * 1001 + bytes - 100.
        {"level 9, the last record just below 2^31", {1000, 2147467639, 100}, 0, 9, true},
        {"level 9, the last record at 2^31", {1000, 2147467640, 100}, 0, 9, false},
        {"level 9, records so far fit, the next could not", {1000, 2147467639, 100}, 1, 9,
         false},
        {"a source too large for any table", {0, 0, 0}, UINT64_MAX, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(container_can_hold(c.so_far, c.source_left, record_bounds(c.level)),
                  c.can_hold);
    }
}

TEST(PackRecord, HeaderAndEntryBytes)
{
    std::array<std::uint8_t, kHeaderSize> header;
    header.fill(0xAA);
    ASSERT_TRUE(write_header(header, "hello.txt", "n", 2));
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

// A field is never cut short: a name or note one byte past its field is
// refused and nothing is written, while one that fills the field to its
// last zero byte is taken whole.
TEST(PackRecord, HeaderRefusesAFieldPastItsLimit)
{
    const std::string name_limit(kMaxStoredName, 'n'), note_limit(kMaxNote, 't');
    struct Case {
        const char* what;
        std::string name, note;
        bool written;
    } cases[] = {
        {"both at their limits", name_limit, note_limit, true},
        {"name a byte too long", name_limit + "n", "", false},
        {"note a byte too long", "a", note_limit + "t", false},
        {"both too long", name_limit + "n", note_limit + "t", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<std::uint8_t, kHeaderSize> header;
        header.fill(0xAA);
        EXPECT_EQ(header_fields_fit(c.name, c.note), c.written);
        EXPECT_EQ(write_header(header, c.name, c.note, 1), c.written);
        if (!c.written) {
            for (std::uint8_t byte : header)
                ASSERT_EQ(byte, 0xAA);
            continue;
        }
        ContainerHeader parsed = parse_header(header);
        EXPECT_EQ(parsed.file_name, c.name);
        EXPECT_EQ(parsed.note, c.note);
        EXPECT_EQ(header[kMaxStoredName], 0);
        EXPECT_EQ(header[kNoteOffset + kMaxNote], 0);
    }
}

} // namespace

/*
 * Lays out container headers by hand and checks what parse_header makes of them, whole, overfull
 * or cut short. The headers depend on write_le32 for their count, so the last test holds it and
 * read_le32 against fixed bytes instead of against each other.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kwil/container_format.h"

namespace {

// Unused bytes stay zero and end a short text. A text as wide as its field or wider is cut to fill
// it, which leaves no zero byte.
std::vector<std::uint8_t> header_bytes(const std::string& name,
                                       const std::string& note,
                                       std::uint32_t record_count)
{
    std::vector<std::uint8_t> bytes(kHeaderSize, 0);
    std::memcpy(bytes.data(), name.data(), std::min(name.size(), kFileNameField));
    std::memcpy(bytes.data() + kNoteOffset, note.data(),
                std::min(note.size(), kNoteField));
    write_le32(bytes.data() + kRecordCountOffset, record_count);
    return bytes;
}

TEST(Header, ReadsTheThreeFields)
{
    auto bytes = header_bytes("hello.txt", "a note", 0x01020304);
    bytes[20] = 'x';  // after the name's zero byte: no meaning
    ContainerHeader header = parse_header(bytes);
    EXPECT_STREQ(header.file_name, "hello.txt");
    EXPECT_STREQ(header.note, "a note");
    EXPECT_EQ(header.record_count, 0x01020304u);
}

TEST(Header, FieldsWithoutZeroByteAreTheirWholeWidth)
{
    auto bytes = header_bytes(std::string(40, 'n'), std::string(60, 'm'), 2);
    ContainerHeader header = parse_header(bytes);
    EXPECT_EQ(std::string(header.file_name), std::string(32, 'n'));
    EXPECT_EQ(std::string(header.note), std::string(56, 'm'));
    EXPECT_EQ(header.record_count, 2u);
}

TEST(Header, ShortReadUsesOnlyTheBytesRead)
{
    auto full = header_bytes(std::string(32, 'n'), std::string(56, 'm'), 7);
    struct Case {
        std::size_t read;
        std::size_t name_length;
        std::size_t note_length;
        std::uint32_t record_count;
    };
    // The name fills bytes 0 to 31, the note 32 to 87 and the count 88 to 91. A text may be cut
    // anywhere, but the count is taken whole or not at all: with 91 bytes read its 7 is already
    // there, yet the result is 0.
    const std::vector<Case> cases = {
        {0, 0, 0, 0},    {1, 1, 0, 0},    {32, 32, 0, 0}, {33, 32, 1, 0},
        {88, 32, 56, 0}, {91, 32, 56, 0}, {92, 32, 56, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        ContainerHeader header = parse_header(std::span(full.data(), c.read));
        EXPECT_EQ(std::strlen(header.file_name), c.name_length);
        EXPECT_EQ(std::strlen(header.note), c.note_length);
        EXPECT_EQ(header.record_count, c.record_count);
    }
}

TEST(Header, LittleEndianIntegers)
{
    // The last byte lands in bits 24 to 31, so 0x80 sets the top bit.
    const std::uint8_t bytes[4] = {0x7C, 0x00, 0x00, 0x80};
    EXPECT_EQ(read_le32(bytes), 0x8000007Cu);
    std::uint8_t out[4];
    write_le32(out, 0x8000007Cu);
    EXPECT_EQ(std::memcmp(out, bytes, 4), 0);
}

} // namespace

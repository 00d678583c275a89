/*
 * Checks the variable-length prefix that carries a packed length: each byte holds seven bits of
 * it, lowest group first, above an end flag in bit 0. One table of shortest forms serves decoder
 * and encoder alike; others list longer forms the decoder accepts and prefixes it refuses, and a
 * loop runs small values through both. A separate test covers the two-byte zlib header.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kwil/container_format.h"

namespace {

// A byte is its group times two, plus one on the last: 300 is 2 * 128 + 44, so 44 becomes 0x58 and
// 2 becomes 0x05.
struct PrefixCase {
    std::uint32_t value;
    std::vector<std::uint8_t> bytes;
};

// The shortest forms as the format lays them down, plus the largest values.
const std::vector<PrefixCase> kShortestForms = {
    {0, {0x01}},
    {1, {0x03}},
    {13, {0x1B}},
    {127, {0xFF}},
    {128, {0x00, 0x03}},
    {129, {0x02, 0x03}},
    {300, {0x58, 0x05}},
    {4095, {0xFE, 0x3F}},
    {16383, {0xFE, 0xFF}},
    {16384, {0x00, 0x00, 0x03}},
    {0xFFFFFFFF, {0xFE, 0xFE, 0xFE, 0xFE, 0x1F}},
};

TEST(LengthPrefix, DecodesShortestForms)
{
    for (const PrefixCase& c : kShortestForms) {
        SCOPED_TRACE(c.value);
        LengthPrefix prefix = decode_length_prefix(c.bytes);
        EXPECT_EQ(prefix.packed_length, c.value);
        EXPECT_EQ(prefix.size, c.bytes.size());
    }
}

TEST(LengthPrefix, EncodesShortestForms)
{
    for (const PrefixCase& c : kShortestForms) {
        SCOPED_TRACE(c.value);
        std::array<std::uint8_t, kMaxPrefixSize> out{};
        std::size_t size = encode_length_prefix(c.value, out);
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<long>(size)),
                  c.bytes);
    }
}

TEST(LengthPrefix, StopsAtTheFirstEndFlagAndIgnoresWhatFollows)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t value;
        std::size_t size;
    };
    // Zero groups at the end are accepted, so the value does not tell how many bytes were used:
    // {0x02, 0x01} is 1 in two bytes, and size must say so.
    const std::vector<Case> cases = {
        {"long form of 0", {0x00, 0x01}, 0, 2},
        {"long form of 1", {0x02, 0x01}, 1, 2},
        {"five-byte form of 0", {0x00, 0x00, 0x00, 0x00, 0x01}, 0, 5},
        {"fifth group 15", {0x00, 0x00, 0x00, 0x00, 0x1F}, 0xF0000000u, 5},
        {"stream bytes after the prefix", {0x1B, 0x78, 0x9C}, 13, 1},
        {"end flag inside a later byte is not read", {0x03, 0x03}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LengthPrefix prefix = decode_length_prefix(c.bytes);
        EXPECT_EQ(prefix.packed_length, c.value);
        EXPECT_EQ(prefix.size, c.size);
    }
}

TEST(LengthPrefix, RefusesPrefixesOutsideTheLimits)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        PrefixFault fault;
    };
    // Five bytes without a flag are too_long, fewer are unended. In 0x21 the fifth group is 16,
    // and 16 * 2^28 is already 2^32, past what the value can hold.
    const std::vector<Case> cases = {
        {"no bytes", {}, PrefixFault::unended},
        {"no end flag before the bytes run out", {0x00, 0x02}, PrefixFault::unended},
        {"five bytes, none with the end flag", {0x00, 0x00, 0x00, 0x00, 0x00}, PrefixFault::too_long},
        {"six bytes", {0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, PrefixFault::too_long},
        {"fifth group 16 reaches bit 32", {0x00, 0x00, 0x00, 0x00, 0x21}, PrefixFault::past_bit_31},
        {"fifth group 127", {0xFE, 0xFE, 0xFE, 0xFE, 0xFF}, PrefixFault::past_bit_31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LengthPrefix prefix = decode_length_prefix(c.bytes);
        // A size of 0 marks a refusal, since even the value 0 takes one byte.
        EXPECT_EQ(prefix.size, 0u);
        EXPECT_EQ(prefix.fault, c.fault);
    }
}

TEST(LengthPrefix, EveryWindowLengthRoundTrips)
{
    for (std::uint32_t value = 0; value <= 2 * kWindowSize; ++value) {
        std::array<std::uint8_t, kMaxPrefixSize> out{};
        std::size_t size = encode_length_prefix(value, out);
        // One byte holds up to 127 and two up to 16383, so this needs 2 * kWindowSize to stay
        // within that.
        ASSERT_EQ(size, value < 128 ? 1u : 2u) << value;
        LengthPrefix prefix = decode_length_prefix(std::span(out.data(), size));
        ASSERT_EQ(prefix.packed_length, value);
        ASSERT_EQ(prefix.size, size);
    }
}

} // namespace

// The zlib header a record begins with, as RFC 1950 has it: the check
// bits, deflate, a window of at most 32 KiB; a preset dictionary is asked
// for in a header as valid as any.
TEST(ZlibHeader, IsDeflateWithinItsWindowAndItsCheckBits)
{
    struct Case {
        std::uint8_t cmf, flg;
        bool valid;
    };
    // The two bytes, read as cmf * 256 + flg, must divide by 31: 0x789c is 996 * 31. 0x8898 and
    // 0x7785 divide too, but the first asks for a window over 32 KiB and the second for method 7,
    // where deflate is 8.
    const Case cases[] = {
        {0x78, 0x9c, true},  {0x78, 0x01, true},  {0x78, 0xda, true},  {0x08, 0x1d, true},
        {0x78, 0xbb, true},  {0x78, 0x9d, false}, {0x88, 0x98, false}, {0x77, 0x85, false},
        {0x00, 0x00, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmf * 256 + c.flg);
        EXPECT_EQ(zlib_header_valid(c.cmf, c.flg), c.valid);
    }
}

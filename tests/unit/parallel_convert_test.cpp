// The records of one container converted on one thread and on several:
// the same bytes and the same failure in every case.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kwil/container_format.h"
#include "kwil/convert.h"
#include "test_support.h"

namespace {

Bytes text(std::size_t size, unsigned seed)
{
    static const char* words[] = {"kwil ", "record ", "window ", "stream ", "\n", "the "};
    Bytes out;
    unsigned state = seed * 2654435761u + 1;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        const char* word = words[(state >> 16) % 6];
        out.insert(out.end(), word, word + std::char_traits<char>::length(word));
    }
    out.resize(size);
    return out;
}

// A container of count entries cycling through records of every kind:
// whole, exactly 4096 bytes, overlong, damaged, empty, an unended prefix,
// and offsets past the end of the file and past 2^31.
Bytes mixed_container(std::uint32_t count)
{
    std::vector<Bytes> kinds;
    for (unsigned n = 0; n < 24; ++n)
        kinds.push_back(framed(deflated(text(500 + 150 * n, n), static_cast<int>(n % 10))));
    kinds.push_back(framed(deflated(text(4096, 30), 6)));
    kinds.push_back(framed(deflated(text(7000, 31), 6)));
    Bytes damaged = deflated(text(3000, 32), 9);
    damaged[damaged.size() / 2] ^= 0x55;
    kinds.push_back(framed(damaged));
    kinds.push_back(framed(deflated({}, 9)));
    kinds.push_back({0x00, 0x02});

    // Entries past the kinds point past the end of the file, then at 2^31.
    return container_of(kinds, count, [&kinds](std::uint32_t i) {
        std::size_t pick = (i * 7919u) % (kinds.size() + 2);
        return pick < kinds.size() ? pick : pick == kinds.size() ? kPastTheFile : kAt2To31;
    });
}

struct Converted {
    Outcome outcome;
    std::string bytes;
};

Converted convert(const Bytes& container, unsigned threads)
{
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    if (out == nullptr)
        return {Outcome::write_failed, {}};
    Outcome outcome = convert_records_in_memory(container, out, threads);
    std::string bytes = read_all(out);
    std::fclose(out);
    return {outcome, bytes};
}

TEST(RecordPool, EveryThreadCountWritesTheSameBytes)
{
    for (std::uint32_t count : {2u, 600u, 5000u}) {
        Bytes container = mixed_container(count);
        Converted one = convert(container, 1);
        ASSERT_EQ(one.outcome, Outcome::converted);
        EXPECT_LE(one.bytes.size(), std::size_t{4096} * (count - 1));
        for (unsigned threads : {2u, 3u, 4u, 16u}) {
            SCOPED_TRACE("count " + std::to_string(count) + ", threads " +
                         std::to_string(threads));
            Converted many = convert(container, threads);
            EXPECT_EQ(many.outcome, Outcome::converted);
            EXPECT_EQ(many.bytes, one.bytes);
        }
    }
}

TEST(RecordPool, AShortenedTableEndsWhereTheFileEnds)
{
    // The table claims more entries than the bytes hold: only whole ones
    // are used, on every thread count alike.
    Bytes container = mixed_container(3000);
    write_le32(container.data() + kRecordCountOffset, 0xFFFFFFFFu);
    Converted one = convert(container, 1);
    ASSERT_EQ(one.outcome, Outcome::converted);
    for (unsigned threads : {2u, 8u}) {
        SCOPED_TRACE(threads);
        Converted many = convert(container, threads);
        EXPECT_EQ(many.outcome, Outcome::converted);
        EXPECT_EQ(many.bytes, one.bytes);
    }
}

} // namespace

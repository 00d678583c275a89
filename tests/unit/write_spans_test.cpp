// write_spans: many spans appended in order, through the stream's buffer or
// past it, with what the buffer already held kept in front.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/writing.h"
#include "test_support.h"

namespace {

// Spans of the given sizes, each of its own letter.
std::vector<std::string> pieces(const std::vector<std::size_t>& sizes)
{
    std::vector<std::string> made;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        made.emplace_back(sizes[i], static_cast<char>('a' + i % 26));
    return made;
}

TEST(WriteSpans, AppendsEverySpanInOrderAfterWhatIsBuffered)
{
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;
    };
    const Case cases[] = {
        {"none", {}},
        {"few bytes, through the buffer", {0, 1, 4096, 3}},
        {"many bytes, past it", {0, 70000, 1, 4096, 0, 200000}},
        // More spans than one writev is handed.
        {"more spans than a batch", std::vector<std::size_t>(300, 4096)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::string expected = "buffered first";
        std::fputs(expected.c_str(), file);
        std::vector<std::string> made = pieces(c.sizes);
        std::vector<ByteSpan> spans;
        for (const std::string& piece : made) {
            spans.push_back({piece.data(), piece.size()});
            expected += piece;
        }
        ASSERT_TRUE(write_spans(file, spans.data(), spans.size()));
        std::fputs("after", file);
        expected += "after";
        ASSERT_EQ(std::fflush(file), 0);
        EXPECT_EQ(read_all(file), expected);
        std::fclose(file);
    }
}

TEST(WriteSpans, AFailedWriteSaysSo)
{
    // A stream open for reading only takes no write, through its buffer or
    // past it.
    std::FILE* reading = std::fopen("/dev/null", "rb");
    if (reading == nullptr)
        GTEST_SKIP() << "no /dev/null here";
    std::string big(100000, 'x');
    ByteSpan spans[] = {{big.data(), big.size()}};
    EXPECT_FALSE(write_spans(reading, spans, 1));
    ByteSpan small[] = {{"x", 1}};
    EXPECT_FALSE(write_spans(reading, small, 1));
    std::fclose(reading);
}

} // namespace

// The run in-process, through the form that prints to a given stream.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kwil/convert.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The format's worked example: hello.txt holding "hello".
const std::vector<unsigned char> kHello = [] {
    // The header ends at 92 and two 16-byte entries end at 92 + 2 * 16 = 124, where the 14-byte
    // record starts, so 138 bytes in all. The zero fill also ends the name.
    std::vector<unsigned char> bytes(138, 0);
    const char name[] = "hello.txt";
    std::copy(name, name + 9, bytes.begin());
    // One record takes two entries: entry 0 stays zero, and entry 1, at 92 + 16 = 108, holds the
    // record's offset.
    bytes[88] = 2;
    bytes[108] = 124;
    // The first byte frames the zlib stream after it: 0x1B is 27 = 2 * 13 + 1, for 13 bytes.
    const unsigned char record[] = {0x1B, 0x78, 0x9C, 0xCB, 0x48, 0xCD, 0xC9, 0xC9,
                                    0x07, 0x00, 0x06, 0x2C, 0x02, 0x15};
    std::copy(record, record + sizeof record, bytes.begin() + 124);
    return bytes;
}();

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the conversion in a fresh directory and returns what it printed.
class ConvertRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the assertion, because TearDown runs even when SetUp fails and needs a
        // directory to return to.
        previous_ = fs::current_path();
        ASSERT_FALSE(scratch_.path.empty()) << "no scratch directory: " << std::strerror(errno);
        fs::current_path(scratch_.path);
    }
    // Runs before the members are destroyed, so the process has left the scratch directory by the
    // time scratch_ goes.
    void TearDown() override { fs::current_path(previous_); }
    std::string run(const char* path)
    {
        std::FILE* out = std::tmpfile();
        if (!out) {
            ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
            return {};
        }
        convert_container_to(path, out);
        std::string printed = read_all(out);
        std::fclose(out);
        return printed;
    }
    ScratchDir scratch_;
    fs::path previous_;
};

TEST_F(ConvertRun, PrintsToTheGivenStreamAndWritesTheStoredFile)
{
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before run opens it.
    std::ofstream("hello.kwl", std::ios::binary)
        .write(reinterpret_cast<const char*>(kHello.data()), static_cast<long>(kHello.size()));
    EXPECT_EQ(run("hello.kwl"), "Reading:      hello.kwl\nWriting:      hello.txt ()\n");
    EXPECT_EQ(slurp("hello.txt"), "hello");
}

// A container of count entries, each the example's record or, where bad
// says, a record whose stream has an invalid block type.
Bytes mixed_container(std::size_t count, bool (*bad)(std::size_t))
{
    const Bytes good(kHello.begin() + 124, kHello.end());
    // 0x07 frames three bytes (2 * 3 + 1). The last of them, also 0x07, sets deflate's final-block
    // bit and block type 3, which is reserved, so inflating fails at once.
    const Bytes broken = {0x07, 0x78, 0x9C, 0x07};
    return container_of({good, broken}, static_cast<std::uint32_t>(count + 1),
                        [bad](std::uint32_t i) -> std::size_t { return bad(i) ? 1 : 0; });
}

struct Told {
    std::vector<std::size_t> indexes;
    std::vector<RecordStatus> statuses;
    std::size_t bytes = 0;
};

// Appends without a lock, so it relies on calls coming one at a time even when records are
// inflated side by side.
void tell(void* context, std::size_t index, std::uint32_t, RecordStatus status,
          std::size_t bytes)
{
    auto* told = static_cast<Told*>(context);
    told->indexes.push_back(index);
    told->statuses.push_back(status);
    told->bytes += bytes;
}

// Below and above the count at which the records are inflated side by side.
TEST(ConvertFileRecords, TellsTheWatchOfEveryRecordInTableOrder)
{
    // Captures nothing, so it converts to the plain function pointer mixed_container takes. Of 5
    // records only the first is bad; of 3000, the first and the 30 multiples of 97.
    auto bad = [](std::size_t i) { return i % 97 == 0 || i == 1; };
    for (std::size_t count : {5u, 3000u}) {
        SCOPED_TRACE(count);
        Bytes container = mixed_container(count, bad);
        std::FILE* file = std::tmpfile();
        std::FILE* output = std::tmpfile();
        ASSERT_TRUE(file && output) << std::strerror(errno);
        ASSERT_EQ(std::fwrite(container.data(), 1, container.size(), file), container.size());
        // Moves what stdio still buffers into the file itself, so a read that bypasses this stream
        // finds the whole container.
        ASSERT_EQ(std::fflush(file), 0);
        Told told;
        RecordWatch watch{tell, &told};
        // Damaged records do not change the outcome: they add nothing to the output, and those
        // after them are still written.
        EXPECT_EQ(convert_file_records(file, container.size(),
                                       static_cast<std::uint32_t>(count + 1), output, &watch),
                  Outcome::converted);
        std::string expected;
        ASSERT_EQ(told.indexes.size(), count);
        for (std::size_t i = 1; i <= count; ++i) {
            EXPECT_EQ(told.indexes[i - 1], i);
            EXPECT_EQ(told.statuses[i - 1], bad(i) ? RecordStatus::damaged
                                                   : RecordStatus::complete) << i;
            if (!bad(i))
                expected += "hello";
        }
        std::string written = read_all(output);
        EXPECT_EQ(written, expected);
        EXPECT_EQ(told.bytes, written.size());
        std::fclose(output);
        std::fclose(file);
    }
}

TEST_F(ConvertRun, MissingContainerPrintsTheReadingFailure)
{
    EXPECT_EQ(run("absent.kwl"), "Reading:      absent.kwl\nUnable to open file for reading\n");
    EXPECT_TRUE(fs::is_empty(scratch_.path));
}

} // namespace

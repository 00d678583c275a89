// The run in-process, through the form that prints to a given stream.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "kwil/convert.h"

namespace {

namespace fs = std::filesystem;

// The format's worked example: hello.txt holding "hello".
const std::vector<unsigned char> kHello = [] {
    std::vector<unsigned char> bytes(138, 0);
    const char name[] = "hello.txt";
    std::copy(name, name + 9, bytes.begin());
    bytes[88] = 2;
    bytes[108] = 124;
    const unsigned char record[] = {0x1B, 0x78, 0x9C, 0xCB, 0x48, 0xCD, 0xC9, 0xC9,
                                    0x07, 0x00, 0x06, 0x2C, 0x02, 0x15};
    std::copy(record, record + sizeof record, bytes.begin() + 124);
    return bytes;
}();

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates a directory that no other run, at the same time or before, has:
// two runs of the tests at once never share one. Returns an empty path on
// failure.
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
        if (fs::create_directory(dir, error))
            return dir;
        if (error)
            break;
    }
    return {};
#else
    std::string name = (fs::temp_directory_path() / "kwil_unit_XXXXXX").string();
    if (!mkdtemp(name.data()))
        return {};
    return name;
#endif
}

// Runs the conversion in a fresh directory and returns what it printed.
class ConvertRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = fs::current_path();
        dir_ = make_scratch_dir();
        ASSERT_FALSE(dir_.empty()) << "no scratch directory: " << std::strerror(errno);
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        fs::current_path(previous_);
        if (!dir_.empty())
            fs::remove_all(dir_);
    }
    std::string run(const char* path)
    {
        std::FILE* out = std::tmpfile();
        if (!out) {
            ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
            return {};
        }
        convert_container_to(path, out);
        std::rewind(out);
        std::string printed;
        for (int c; (c = std::fgetc(out)) != EOF;)
            printed.push_back(static_cast<char>(c));
        std::fclose(out);
        return printed;
    }
    fs::path previous_, dir_;
};

TEST_F(ConvertRun, PrintsToTheGivenStreamAndWritesTheStoredFile)
{
    std::ofstream("hello.kwl", std::ios::binary)
        .write(reinterpret_cast<const char*>(kHello.data()), static_cast<long>(kHello.size()));
    EXPECT_EQ(run("hello.kwl"), "Reading:      hello.kwl\nWriting:      hello.txt ()\n");
    EXPECT_EQ(slurp("hello.txt"), "hello");
}

// A container of count entries, each the example's record or, where bad
// says, a record whose stream has an invalid block type.
std::vector<unsigned char> mixed_container(std::size_t count, bool (*bad)(std::size_t))
{
    const std::vector<unsigned char> good(kHello.begin() + 124, kHello.end());
    const std::vector<unsigned char> broken = {0x07, 0x78, 0x9C, 0x07};
    std::size_t table_end = 92 + 16 * (count + 1);
    std::vector<unsigned char> bytes(table_end, 0);
    auto put32 = [&bytes](std::size_t at, std::size_t value) {
        for (std::size_t k = 0; k < 4; ++k)
            bytes[at + k] = static_cast<unsigned char>(value >> (8 * k));
    };
    put32(88, count + 1);
    bytes.insert(bytes.end(), good.begin(), good.end());
    bytes.insert(bytes.end(), broken.begin(), broken.end());
    for (std::size_t i = 1; i <= count; ++i)
        put32(92 + 16 * i, bad(i) ? table_end + good.size() : table_end);
    return bytes;
}

struct Told {
    std::vector<std::size_t> indexes;
    std::vector<RecordStatus> statuses;
    std::size_t bytes = 0;
};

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
    auto bad = [](std::size_t i) { return i % 97 == 0 || i == 1; };
    for (std::size_t count : {5u, 3000u}) {
        SCOPED_TRACE(count);
        std::vector<unsigned char> container = mixed_container(count, bad);
        std::FILE* file = std::tmpfile();
        std::FILE* output = std::tmpfile();
        ASSERT_TRUE(file && output) << std::strerror(errno);
        ASSERT_EQ(std::fwrite(container.data(), 1, container.size(), file), container.size());
        ASSERT_EQ(std::fflush(file), 0);
        Told told;
        RecordWatch watch{tell, &told};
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
        std::rewind(output);
        std::string written;
        for (int c; (c = std::fgetc(output)) != EOF;)
            written.push_back(static_cast<char>(c));
        EXPECT_EQ(written, expected);
        EXPECT_EQ(told.bytes, written.size());
        std::fclose(output);
        std::fclose(file);
    }
}

TEST_F(ConvertRun, MissingContainerPrintsTheReadingFailure)
{
    EXPECT_EQ(run("absent.kwl"), "Reading:      absent.kwl\nUnable to open file for reading\n");
    EXPECT_TRUE(fs::is_empty(dir_));
}

} // namespace

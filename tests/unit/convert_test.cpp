// The run in-process, through the form that prints to a given stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert.h"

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

// Runs the conversion in a fresh directory and returns what it printed.
class ConvertRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() /
               ("kwil_unit_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    std::string run(const char* path)
    {
        std::FILE* out = std::tmpfile();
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

TEST_F(ConvertRun, MissingContainerPrintsTheReadingFailure)
{
    EXPECT_EQ(run("absent.kwl"), "Reading:      absent.kwl\nUnable to open file for reading\n");
    EXPECT_TRUE(fs::is_empty(dir_));
}

} // namespace

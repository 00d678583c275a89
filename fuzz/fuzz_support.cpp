#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <fcntl.h>
#include <unistd.h>

#include "convert.h"

namespace fs = std::filesystem;

namespace {

std::string scratch_dir;
int home_dir = -1;

void remove_scratch_dir()
{
    std::error_code error;
    fs::remove_all(scratch_dir, error);
}

} // namespace

void enter_empty_scratch_dir()
{
    if (scratch_dir.empty()) {
        std::error_code error;
        std::string pattern = (fs::temp_directory_path(error) / "kwil_fuzz_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            invariant_failed("scratch directory", pattern);
        scratch_dir = pattern;
        home_dir = open(".", O_RDONLY | O_DIRECTORY);
        std::atexit(remove_scratch_dir);
    }
    if (chdir(scratch_dir.c_str()) != 0)
        invariant_failed("scratch directory", scratch_dir);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(".", error))
        fs::remove_all(entry.path(), error);
}

void leave_scratch_dir()
{
    if (fchdir(home_dir) != 0)
        invariant_failed("leaving the scratch directory", scratch_dir);
}

int run_in_scratch_dir(void (*run_one)(const std::uint8_t*, std::size_t),
                       const std::uint8_t* data, std::size_t size)
{
    enter_empty_scratch_dir();
    run_one(data, size);
    leave_scratch_dir();
    return 0;
}

void write_file(const char* name, const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        invariant_failed("writing the input", name);
}

std::string read_file(const char* name, bool* exists)
{
    std::string content;
    std::FILE* file = std::fopen(name, "rb");
    *exists = file != nullptr;
    if (file == nullptr)
        return content;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        content.append(buffer, got);
    std::fclose(file);
    return content;
}

std::string list_scratch_dir()
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(".", error))
        names.insert(entry.path().filename().string());
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : "/") + name;
    return joined;
}

std::string convert_to_string(const char* path)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    convert_container_to(path, out);
    std::fclose(out);
    std::string printed(buffer, size);
    std::free(buffer);
    return printed;
}

void invariant_failed(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "invariant broken: %s\n%s\n", what, detail.c_str());
    std::abort();
}

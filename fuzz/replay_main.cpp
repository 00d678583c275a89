// The entry of a replay driver: linked with one fuzz target in an ordinary
// build, it runs every file of each directory it is given, and each file
// given itself, through the target's LLVMFuzzerTestOneInput, as libFuzzer
// runs its corpus, so that the seeds are tried without clang or libFuzzer.
// A broken invariant aborts the run; the input it broke on is the last one
// named on standard error.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The regular files of folder, sorted, appended to paths (folder itself
// when it is a file, such as a crash's input); false when it cannot be read.
bool list_inputs(const char* folder, std::vector<std::string>& paths)
{
    std::error_code error;
    if (std::filesystem::is_regular_file(folder, error)) {
        paths.push_back(folder);
        return true;
    }
    std::vector<std::string> found;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->is_regular_file(error))
            found.push_back(entry->path().string());
    }
    std::sort(found.begin(), found.end());
    paths.insert(paths.end(), found.begin(), found.end());
    return !error;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY_OR_FILE...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (!list_inputs(argv[i], paths)) {
            std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
            return 1;
        }
    }
    // An empty corpus would pass without trying anything.
    if (paths.empty()) {
        std::fprintf(stderr, "no inputs in the directories given\n");
        return 1;
    }
    for (const std::string& path : paths) {
        std::fprintf(stderr, "%s\n", path.c_str());
        bool exists = false;
        std::string content = read_file(path.c_str(), &exists);
        if (!exists) {
            std::fprintf(stderr, "%s: cannot read the input\n", path.c_str());
            return 1;
        }
        // Exactly the input's bytes, as libFuzzer hands them over, so that
        // a read past them is caught.
        std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[content.size()]);
        std::copy(content.begin(), content.end(), data.get());
        LLVMFuzzerTestOneInput(data.get(), content.size());
    }
    std::printf("%zu inputs replayed\n", paths.size());
    return 0;
}

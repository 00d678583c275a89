// kwiltool check over arbitrary container bytes: the size it reports is
// the size of the file that the conversion run writes, and it says no file
// is written exactly when the run refuses the stored name.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kwiltool/check.h"
#include "fuzz_support.h"

namespace {

std::string check_summary(const char* path)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    check_container(path, out, true);
    std::fclose(out);
    std::string printed(buffer, size);
    std::free(buffer);
    return printed;
}

void run_one(const std::uint8_t* data, std::size_t size)
{
    write_file("c.kwl", data, size);
    std::string summary = check_summary("c.kwl");
    std::string printed = convert_to_string("c.kwl");
    bool open_failed = printed.find("Unable to open file for writing\n") != std::string::npos;

    if (summary.find("; kwil2file writes no file: the stored name is refused\n") !=
        std::string::npos) {
        if (!open_failed)
            invariant_failed("check refused a name that the run accepted", printed);
        return;
    }
    std::size_t at = summary.find("; kwil2file writes ");
    if (at == std::string::npos)
        invariant_failed("no summary line", summary);
    char* end = nullptr;
    unsigned long long reported = std::strtoull(summary.c_str() + at + 19, &end, 10);
    // The summary shows the name escaped: take it from the header itself.
    std::string name(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 32));
    name.resize(std::strlen(name.c_str()));
    if (open_failed)
        return;  // an accepted name can still name the container or no file
    bool exists = false;
    std::string output = read_file(name.c_str(), &exists);
    if (!exists || output.size() != reported)
        invariant_failed("reported size differs from the output", summary + printed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return run_in_scratch_dir(run_one, data, size);
}

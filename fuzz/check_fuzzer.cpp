// kwiltool check over arbitrary container bytes in a file: the size it
// reports is the size of the file that the conversion run writes, it says
// no file is written exactly when the run refuses the stored name, and its
// report and verdict are those that check_container_bytes gives for the
// same bytes in memory, which check_memory_fuzzer drives many times faster.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "kwiltool/check.h"
#include "fuzz_support.h"

namespace {

// The report and verdict of check on the file c.kwl, or on bytes in memory
// reported under that name.
std::string check_report(std::span<const std::uint8_t> bytes, bool in_memory, bool quiet)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    bool clean = in_memory ? check_container_bytes("c.kwl", bytes, out, quiet)
                           : check_container("c.kwl", out, quiet);
    std::fclose(out);
    std::string printed(buffer, size);
    std::free(buffer);
    return printed + (clean ? "clean\n" : "not clean\n");
}

void run_one(const std::uint8_t* data, std::size_t size)
{
    write_file("c.kwl", data, size);
    std::span bytes(data, size);
    std::string report = check_report(bytes, false, false);
    if (report != check_report(bytes, true, false))
        invariant_failed("check in memory differs from check of the file", report);
    std::string summary = check_report(bytes, false, true);
    std::string printed = convert_to_string("c.kwl");
    bool open_failed = printed.find("Unable to open file for writing\n") != std::string::npos;

    if (summary.find("; kwil2file writes no file: the stored name is refused\n") !=
        std::string::npos) {
        if (!open_failed)
            invariant_failed("check refused a name that the run accepted", printed);
        return;
    }
    std::uint64_t reported = reported_output_size(summary);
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

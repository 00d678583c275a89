// Pack, then convert, over arbitrary source bytes in files: the first byte
// chooses the level, the rest is the source. The container is the one that
// build_container makes in memory (which roundtrip_memory_fuzzer drives many
// times faster), it checks clean, and the conversion gives back the source.
#include <cstdio>
#include <span>
#include <string>

#include "kwiltool/check.h"
#include "fuzz_support.h"
#include "kwiltool/pack.h"

namespace {

void run_one(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    int level = data[0] % 10;
    write_file("src.bin", data + 1, size - 1);
    PackRequest request{"src.bin", "c.kwl", "out.bin", "fuzz", level, false, 1, false, nullptr,
                        nullptr, nullptr, nullptr, false, false, nullptr, nullptr};
    if (!pack_file(request))
        invariant_failed("pack failed", std::to_string(size));
    bool exists = false;
    if (read_file("c.kwl", &exists) != pack_in_memory(std::span(data + 1, size - 1), level))
        invariant_failed("pack_file and build_container differ", std::to_string(level));
    std::FILE* sink = std::fopen("/dev/null", "w");
    bool clean = check_container("c.kwl", sink, ReportForm::summary);
    std::fclose(sink);
    if (!clean)
        invariant_failed("packed container does not check clean", std::to_string(level));
    std::string printed = convert_to_string("c.kwl");
    if (printed != "Reading:      c.kwl\nWriting:      out.bin (fuzz)\n")
        invariant_failed("conversion lines", printed);
    std::string output = read_file("out.bin", &exists);
    if (output != std::string(reinterpret_cast<const char*>(data + 1), size - 1))
        invariant_failed("round trip changed the source", std::to_string(level));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return run_in_scratch_dir(run_one, data, size);
}

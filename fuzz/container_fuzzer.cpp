// The converter's reading of a container, entirely in memory: the header's
// record_count, the table in pieces, every record through its window and
// the 4096-byte block, on one thread. No file is written, so this target
// runs many times faster than convert_fuzzer, which goes through real
// files. After each input: the reading ended normally, appended at most
// 4096 bytes per converted entry, and exactly what the format's rules give.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "kwil/convert.h"
#include "fuzz_support.h"

namespace {

// Room for what the largest input the fuzzer is given can yield: 4096 bytes
// for each 16-byte entry of a 16 KiB input, and more besides.
constexpr std::size_t kOutputRoom = 8u << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static char* buffer = nullptr;
    static std::FILE* out = fixed_stream(kOutputRoom, &buffer);
    std::rewind(out);
    Outcome outcome = convert_records_in_memory(std::span(data, size), out, kInMemoryThreads);
    std::string_view written = fixed_stream_bytes(out, buffer);

    if (outcome != Outcome::converted)
        invariant_failed("reading from memory failed", std::to_string(static_cast<int>(outcome)));
    std::uint64_t entries = reference_entries(data, size);
    std::uint64_t converted = entries > 1 ? entries - 1 : 0;
    if (written.size() > 4096 * converted)
        invariant_failed("output larger than 4096 bytes per entry", "");
    if (written != reference_output(data, size, entries))
        invariant_failed("output differs from the format's rules", "");
    return 0;
}

// zlib reserves a 7 KiB state and a 32 KiB window for every uncompress call,
// so most of this target's time would go to recycling them through
// AddressSanitizer's default 256 MiB quarantine. 8 MiB still keeps the
// blocks freed by the last few hundred records poisoned: a use after free
// within one input is still caught.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=8";
}

// Pack, then convert, all in memory: the container builder that pack uses
// over streams in memory, then check's and the converter's reading of the
// container in memory, all on one thread, with no file written: many times
// faster than roundtrip_fuzzer, which goes through files and shows that
// pack_file writes this same container. The first byte chooses the level,
// the rest is the source. The container names out.bin, checks clean, and
// converts back to the source.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "kwil/container_format.h"
#include "kwil/convert.h"
#include "kwiltool/check.h"
#include "fuzz_support.h"

namespace {

// Room for a source of up to 8 MiB, far more than the -max_len the fuzzer
// is run with, and for check's quiet report of its container.
constexpr std::size_t kOutputRoom = 8u << 20;
constexpr std::size_t kReportRoom = 64u << 10;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    int level = data[0] % 10;
    std::span source(data + 1, size - 1);
    std::string_view container = pack_in_memory(source, level);
    std::span bytes(reinterpret_cast<const std::uint8_t*>(container.data()), container.size());

    static char* report_buffer = nullptr;
    static std::FILE* report = fixed_stream(kReportRoom, &report_buffer);
    std::rewind(report);
    if (!check_container_bytes("c.kwl", bytes, report, ReportForm::summary, kInMemoryThreads))
        invariant_failed("packed container does not check clean",
                         std::string(fixed_stream_bytes(report, report_buffer)));
    ContainerHeader header = parse_header(bytes.first(std::min(bytes.size(), kHeaderSize)));
    if (std::strcmp(header.file_name, "out.bin") != 0 || std::strcmp(header.note, "fuzz") != 0)
        invariant_failed("header's name or note", header.file_name);

    static char* output_buffer = nullptr;
    static std::FILE* output = fixed_stream(kOutputRoom, &output_buffer);
    std::rewind(output);
    if (convert_records_in_memory(bytes, output, kInMemoryThreads) != Outcome::converted)
        invariant_failed("reading from memory failed", std::to_string(level));
    std::string_view expected(reinterpret_cast<const char*>(source.data()), source.size());
    if (fixed_stream_bytes(output, output_buffer) != expected)
        invariant_failed("round trip changed the source", std::to_string(level));
    return 0;
}

// As for container_fuzzer: every pack's deflate state (some 270 KiB) and
// every record's inflate state would otherwise spend much of the time in
// AddressSanitizer's quarantine.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=8";
}

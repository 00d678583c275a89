// kwiltool check over a container held in memory, through check's own
// record loop on one thread, with no file written: many times faster than
// check_fuzzer, which goes through files, on every processor, and shows
// that this report is the one a file of the same bytes gets. After each
// input: the report has a line for every entry from 1 on that the input
// holds; what its lines say is inflated adds up to the size its summary
// says kwil2file writes, which is what the converter's reading in memory
// appends; and the container is found clean only when every record is ok
// and the header and table are whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "kwil/convert.h"
#include "kwiltool/check.h"
#include "fuzz_support.h"

namespace {

// Room for the converter's output of an input of up to 32 KiB (4096 bytes
// for each of its entries) and for check's report of one of up to 100 KiB
// (a line of at most some 130 bytes per entry): twice the -max_len the
// fuzzer is run with, and more.
constexpr std::size_t kOutputRoom = 8u << 20;
constexpr std::size_t kReportRoom = 1u << 20;

// The inflated column of a record line: the widths of print_record_line's
// format.
constexpr std::size_t kInflatedColumn = 8 + 2 + 10 + 2 + 6 + 2 + 13 + 2;

// The summary's counts of records and of ok ones, or aborts when there is
// no summary line.
void summary_counts(const std::string& summary, unsigned long long* records,
                    unsigned long long* ok)
{
    if (std::sscanf(summary.c_str(), "summary: %llu %*[a-z]: %llu ok", records, ok) != 2)
        invariant_failed("summary line", summary);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static char* report_buffer = nullptr;
    static std::FILE* report = fixed_stream(kReportRoom, &report_buffer);
    static char* output_buffer = nullptr;
    static std::FILE* output = fixed_stream(kOutputRoom, &output_buffer);
    std::rewind(report);
    std::rewind(output);
    bool clean = check_container_bytes("c.kwl", std::span(data, size), report, ReportForm::full,
                                       kInMemoryThreads);
    std::string printed(fixed_stream_bytes(report, report_buffer));
    Outcome outcome = convert_records_in_memory(std::span(data, size), output, kInMemoryThreads);
    std::size_t converted = fixed_stream_bytes(output, output_buffer).size();
    if (outcome != Outcome::converted)
        invariant_failed("reading from memory failed", std::to_string(static_cast<int>(outcome)));

    std::uint64_t entries = reference_entries(data, size);
    std::uint64_t records = entries > 1 ? entries - 1 : 0;
    // The header's lines show the input's own text: look past them.
    std::size_t body = printed.find("\nrecord_count: ");
    std::size_t summary = printed.find("\nsummary: ", body);
    if (body == std::string::npos || summary == std::string::npos)
        invariant_failed("report's lines", printed);
    std::string summary_line = printed.substr(summary + 1);
    std::string counts_text = summary_line.substr(0, summary_line.find("; kwil2file "));
    unsigned long long summary_records = 0, ok = 0;
    summary_counts(summary_line, &summary_records, &ok);
    if (summary_records != records)
        invariant_failed("summary's record count", printed);

    std::uint64_t lines = 0, inflated = 0;
    std::size_t columns = printed.find("\n   entry  ", body);
    for (std::size_t at = printed.find('\n', columns + 1);
         columns != std::string::npos && at < summary; at = printed.find('\n', at + 1)) {
        ++lines;
        inflated += std::strtoull(printed.c_str() + at + 1 + kInflatedColumn, nullptr, 10);
    }
    if (lines != records || inflated != converted)
        invariant_failed("record lines differ from the converter's records", printed);
    std::string_view after_counts = std::string_view(summary_line).substr(counts_text.size());
    bool refused = after_counts.starts_with("; kwil2file writes no file: ");
    if (!refused && reported_output_size(summary_line) != converted)
        invariant_failed("reported size differs from the converter's output", printed);
    bool whole = counts_text.find(" cut short") == std::string::npos;
    if (clean && (refused || !whole || ok != records))
        invariant_failed("clean, but not every record is ok", printed);
    return 0;
}

// As for container_fuzzer: zlib's state of every record would otherwise
// spend most of the time in AddressSanitizer's quarantine. The report is a
// line of fprintf a record, and AddressSanitizer's reading of every format
// and argument took a fifth of the time: what check prints is numbers and
// the c_str() of std::string's, always ended.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=8:check_printf=0";
}

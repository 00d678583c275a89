// kwiltool check over arbitrary container bytes in a file: the size it
// reports is the size of the file that the conversion run writes, it says
// no file is written exactly when the run refuses the stored name, there or
// by the name alone, and but for that judgement here its report and verdict
// are those that check_container_bytes gives for the same bytes in memory,
// which check_memory_fuzzer drives many times faster: the file's records
// read on every processor, as the program reads them, those in memory on
// one thread, as the targets in memory read them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "kwil/container_format.h"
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
    ReportForm form = quiet ? ReportForm::summary : ReportForm::full;
    bool clean = in_memory ? check_container_bytes("c.kwl", bytes, out, form, kInMemoryThreads)
                           : check_container("c.kwl", out, form);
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
    // Only a file has a directory to judge the stored name in.
    bool judged_here = report.find("  (refused here: ") != std::string::npos;
    if (!judged_here && report != check_report(bytes, true, false))
        invariant_failed("check in memory differs from check of the file", report);
    std::string summary = check_report(bytes, false, true);
    std::string printed = convert_to_string("c.kwl");
    // The refusal is the line after the run's two, which show the name and
    // the note as stored, a refusal's words among them if they hold them.
    ContainerHeader header = parse_header(bytes.first(std::min(size, kHeaderSize)));
    std::string lines = std::string("Reading:      c.kwl\nWriting:      ") + header.file_name +
                        " (" + header.note + ")\n";
    bool open_failed = printed == lines + "Unable to open file for writing\n";

    if (summary.find("; kwil2file writes no file: the stored name is refused\n") !=
        std::string::npos) {
        if (!open_failed)
            invariant_failed("check refused a name that the run accepted", printed);
        return;
    }
    std::uint64_t reported = reported_output_size(summary);
    // The summary shows the name escaped: take it from the header itself.
    std::string name = header.file_name;
    // What check says of the name here is what the run then does with it.
    bool refused_here = summary.find("; kwil2file writes no file here: ") != std::string::npos;
    if (refused_here != open_failed)
        invariant_failed("check's verdict on the name here differs from the run's",
                         summary + printed);
    if (open_failed)
        return;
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

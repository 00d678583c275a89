#include "kwiltool/check.h"

#include <algorithm>

#include "kwil/name_rules.h"
#include "kwiltool/check_records.h"
#include "kwiltool/container_facts.h"
#include "kwiltool/input.h"
#include "kwiltool/standard_output.h"

namespace {

// check_container's work once the container is open and its header's facts
// are read: the same report, messages and verdict for a file and for bytes
// in memory. The container is named path in the report and its messages;
// for the verdict here it is the open file itself (for standard input,
// standard input itself, which is the file it is, if it is one; null for
// bytes in memory, which are no file to be run on). With out null it
// prints nothing but its messages. Stores what it found in *findings and
// closes nothing.
bool check_source(const char* path, std::FILE* itself, const ContainerSource& container,
                  const ContainerFacts& facts, std::FILE* out, bool quiet,
                  CheckFindings* findings)
{
    *findings = CheckFindings{};
    findings->container = facts;
    findings->name_refused = stored_name_refused(facts.header.file_name);
    // Judged as kwil2file judges it when run here, nothing created; bytes
    // in memory are no file to be run on.
    findings->here = findings->name_refused || itself == nullptr
                         ? ForeseenOutput{OutputVerdict::create, false}
                         : foresee_converter_output(facts.header.file_name, itself);
    if (out == nullptr)
        quiet = true;
    if (!quiet)
        print_check_header(path, *findings, out);
    if (!check_records(path, container, facts.header.record_count, quiet, out,
                       &findings->counts))
        return false;
    if (out != nullptr)
        print_check_summary(*findings, quiet ? path : nullptr, out);
    findings->read = true;
    return check_passed(*findings);
}

// Opens path ("-": a copy of standard input) and checks it, as
// check_container and find_container_facts do.
bool inspect_container(const char* path, std::FILE* out, bool quiet, CheckFindings* findings)
{
    *findings = CheckFindings{};
    Input input;
    if (!open_input(path, {"cannot open", nullptr}, &input))
        return false;
    ContainerFacts facts;
    // check and list write to standard output: never onto the container.
    bool clean = read_container_facts(input, &facts) &&
                 apart_from_standard_output(input, "the container itself") &&
                 check_source(input.name, input.itself, file_source(input.file, input.size),
                              facts, out, quiet, findings);
    close_input(input);
    return clean;
}

} // namespace

bool check_container(const char* path, std::FILE* out, bool quiet)
{
    CheckFindings findings;
    return inspect_container(path, out, quiet, &findings);
}

bool find_container_facts(const char* path, CheckFindings* findings)
{
    return inspect_container(path, nullptr, true, findings);
}

bool check_container_bytes(const char* path, std::span<const std::uint8_t> bytes,
                           std::FILE* out, bool quiet)
{
    std::span<const std::uint8_t> header = bytes.first(std::min(bytes.size(), kHeaderSize));
    CheckFindings findings;
    return check_source(path, nullptr, memory_source(bytes), container_facts(header, bytes.size()),
                        out, quiet, &findings);
}

#include "kwiltool/list.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "kwiltool/check.h"
#include "kwiltool/check_report.h"
#include "kwiltool/container_facts.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/escaped_text.h"
#include "kwiltool/standard_input.h"
#include "kwiltool/standard_output.h"

namespace {

// What list shows of a container: its figures as check finds them.
struct ContainerListing {
    std::uint64_t container_bytes;
    std::size_t records;         // entries from 1 on that the file holds
    std::size_t not_ok;          // of those, the records check calls not ok
    std::uint64_t output_bytes;  // what kwil2file writes
    bool writes_file;  // kwil2file writes a file (here): the name is not refused
    std::string problems;  // besides the records, why check calls it not ok, in
                           // its words, "; " between two ("table cut short"); ""
};

// list's figures of what check found.
ContainerListing listing_of(const CheckFindings& findings)
{
    ContainerListing listing{};
    std::size_t records = records_held(findings.container);
    listing.container_bytes = findings.container.size;
    listing.records = records;
    listing.not_ok = records - findings.counts.ok;
    listing.output_bytes = findings.counts.output_size;
    const char* here = refusal_words(findings.here);
    listing.writes_file = !findings.name_refused && here == nullptr;
    auto add = [&listing](const std::string& problem) {
        listing.problems += (listing.problems.empty() ? "" : "; ") + problem;
    };
    if (findings.name_refused)
        add("refused by kwil2file");
    if (here != nullptr)
        add(std::string("refused here: ") + here);
    if (!header_and_table_whole(findings.container))
        add(cut_short_words(findings.container));
    return listing;
}

// One line of list's table: the ratio is the share of the output that
// writing_bytes of container save, as gzip -l gives it; output and ratio
// are "-" where kwil2file writes no file, and the ratio also for an empty
// one. What else makes the container not ok follows the name, in check's
// words.
void print_listing(const ContainerListing& listing, const char* name,
                   std::uint64_t writing_bytes)
{
    std::string ratio = listing.writes_file ? saved_share(writing_bytes, listing.output_bytes)
                                            : "-";
    std::string output = listing.writes_file ? std::to_string(listing.output_bytes) : "-";
    bool problem = !listing.problems.empty();
    emit(stdout, "%8zu  %12llu  %12s  %9s  %6zu  %s%s%s%s\n", listing.records,
         static_cast<unsigned long long>(listing.container_bytes), output.c_str(),
         ratio.c_str(), listing.not_ok, name, problem ? "  (" : "", listing.problems.c_str(),
         problem ? ")" : "");
}

} // namespace

int run_list(const CommandLine& line)
{
    if (!standard_input_allowed(line.operands) || !standard_output_allowed(line.operands))
        return kFailure;
    ContainerListing total{};
    // The total's ratio is that of the files kwil2file writes.
    std::uint64_t writing_bytes = 0;
    int containers = static_cast<int>(line.operands.size()), failed = 0, listed = 0;
    for (const char* container : line.operands) {
        CheckFindings findings;
        if (!find_container_facts(container, &findings))
            ++failed;
        if (!findings.read)
            continue;  // said on standard error
        ContainerListing listing = listing_of(findings);
        if (listed++ == 0)
            emit(stdout, "%8s  %12s  %12s  %9s  %6s  %s\n", "records", "container", "output",
                 "ratio", "not ok", "stored name");
        total.records += listing.records;
        total.container_bytes += listing.container_bytes;
        if (listing.writes_file) {
            total.writes_file = true;
            total.output_bytes += listing.output_bytes;
            writing_bytes += listing.container_bytes;
        }
        total.not_ok += listing.not_ok;
        print_listing(listing, escape_text(findings.container.header.file_name).text.c_str(),
                      listing.container_bytes);
    }
    // The total sums the containers listed, and says so when some could
    // not be read.
    if (containers > 1 && listed > 0) {
        char name[48];
        if (listed < containers)
            std::snprintf(name, sizeof name, "(%d of %d containers)", listed, containers);
        else
            std::snprintf(name, sizeof name, "(%d containers)", containers);
        print_listing(total, name, writing_bytes);
    }
    return close_standard_output(failed == 0 ? 0 : kFailure);
}


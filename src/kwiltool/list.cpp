#include "kwiltool/list.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "kwiltool/check.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/escaped_text.h"
#include "kwiltool/standard_output.h"

namespace {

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
    bool problem = listing.problems[0] != '\0';
    emit(stdout, "%8zu  %12llu  %12s  %9s  %6zu  %s%s%s%s\n", listing.records,
         static_cast<unsigned long long>(listing.container_bytes), output.c_str(),
         ratio.c_str(), listing.not_ok, name, problem ? "  (" : "", listing.problems,
         problem ? ")" : "");
}

} // namespace

int run_list(const CommandLine& line)
{
    if (!standard_output_allowed(line.operands))
        return kFailure;
    ContainerListing total{};
    // The total's ratio is that of the files kwil2file writes.
    std::uint64_t writing_bytes = 0;
    int containers = static_cast<int>(line.operands.size()), failed = 0, listed = 0;
    for (const char* container : line.operands) {
        ContainerListing listing{};
        if (!list_container(container, &listing))
            ++failed;
        if (!listing.read)
            continue;  // said on standard error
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
        print_listing(listing, escape_text(listing.stored_name).text.c_str(),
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


#include "kwiltool/list.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kwil/shown_text.h"
#include "kwiltool/check.h"
#include "kwiltool/check_report.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/escaped_text.h"
#include "kwiltool/input.h"
#include "kwiltool/standard_input.h"
#include "kwiltool/standard_output.h"
#include "kwiltool/wildcards.h"

namespace {

// A line of list's table: a container's figures, its path as messages
// show it and its stored name as check shows it.
struct ListRow {
    ContainerListing listing;
    std::string path;
    std::string name;
};

// The columns text takes on a terminal, one for each character: escaped,
// it holds no control, and a character of many bytes is still one.
std::size_t columns_of(const std::string& text)
{
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size(); at += shown_piece(text, at).length)
        ++columns;
    return columns;
}

// One line of the table: the figures, the path in a column width wide,
// then the stored name and, in check's words, what else makes the
// container not ok. The ratio is the share of the output that
// writing_bytes of container save, as gzip -l gives it; output and ratio
// are "-" where kwil2file writes no file, and the ratio also for an empty
// one.
void print_row(const ListRow& row, std::size_t width, std::uint64_t writing_bytes)
{
    const ContainerListing& listing = row.listing;
    std::string output = listing.writes_file ? std::to_string(listing.output_bytes) : "-";
    std::string tail = row.name;
    for (std::size_t i = 0; i < listing.problems.size(); ++i)
        tail += (i == 0 ? "  (" : "; ") + listing.problems[i];
    if (!listing.problems.empty())
        tail += ")";
    // Padded only where something follows: no line ends in blanks.
    std::string gap = tail.empty() ? "" : std::string(width - columns_of(row.path) + 2, ' ');
    emit(stdout, "%8zu  %12llu  %12s  %9s  %6zu  %s%s%s\n", listing.records,
         static_cast<unsigned long long>(listing.container_bytes), output.c_str(),
         listed_ratio(listing, writing_bytes).c_str(), listing.not_ok, row.path.c_str(),
         gap.c_str(), tail.c_str());
}

// The table of rows, the path column as wide as the widest path, and for
// several containers the total of those listed, named in the path column;
// nothing when no container could be read.
void print_table(const std::vector<ListRow>& rows, int containers)
{
    if (rows.empty())
        return;
    std::size_t width = std::string_view("path").size();
    for (const ListRow& row : rows)
        width = std::max(width, columns_of(row.path));
    emit(stdout, "%8s  %12s  %12s  %9s  %6s  %-*s  %s\n", "records", "container", "output",
         "ratio", "not ok", static_cast<int>(width), "path", "stored name");
    ListRow total{};
    // The total's ratio is that of the files kwil2file writes.
    std::uint64_t writing_bytes = 0;
    for (const ListRow& row : rows) {
        const ContainerListing& listing = row.listing;
        print_row(row, width, listing.container_bytes);
        total.listing.records += listing.records;
        total.listing.container_bytes += listing.container_bytes;
        total.listing.not_ok += listing.not_ok;
        if (listing.writes_file) {
            total.listing.writes_file = true;
            total.listing.output_bytes += listing.output_bytes;
            writing_bytes += listing.container_bytes;
        }
    }
    if (containers == 1)
        return;
    // The total sums the containers listed, and says so when some could
    // not be read.
    int listed = static_cast<int>(rows.size());
    char name[48];
    if (listed < containers)
        std::snprintf(name, sizeof name, "(%d of %d containers)", listed, containers);
    else
        std::snprintf(name, sizeof name, "(%d containers)", containers);
    total.path = name;
    print_row(total, width, writing_bytes);
}

} // namespace

int run_list(const CommandLine& line)
{
    if (!standard_input_allowed(line.operands) || !standard_output_allowed(line.operands))
        return kFailure;
    int failed = 0;
    if (line.json) {
        for (const char* container : line.operands)
            if (reported_unmatched(line, container) ||
                !check_container(container, stdout, ReportForm::json_summary))
                ++failed;
        return close_standard_output(failed == 0 ? 0 : kFailure);
    }
    // The rows are printed once all are read, so that the path column
    // fits the widest.
    std::vector<ListRow> rows;
    for (const char* container : line.operands) {
        if (reported_unmatched(line, container)) {
            ++failed;
            continue;
        }
        CheckFindings findings;
        if (!find_container_facts(container, &findings))
            ++failed;
        if (!findings.read)
            continue;  // said on standard error
        rows.push_back({listing_of(findings), escape_path(input_name(container)),
                        escape_text(findings.container.header.file_name).text});
    }
    print_table(rows, static_cast<int>(line.operands.size()));
    return close_standard_output(failed == 0 ? 0 : kFailure);
}

// The planner's stretches of the output between two placed neighbours
// (anchors, the table's end, the container's end): what the chain from the
// left neighbour reaches, what the scan finds in the rest, and the pieces
// they make, as far as the entries between the neighbours agree with them.
#pragma once

#include <cstdint>
#include <vector>

#include "kwil/record_scan.h"
#include "kwil/recovery.h"

// The inflated size placed records agree on: every record but one that
// ends the container, which pack's last chunk makes shorter.
struct SizeAgreement {
    std::uint32_t size;
    bool seen;
    bool differ;
};

void agree(SizeAgreement& sizes, std::uint32_t inflated);
void agree_run(SizeAgreement& sizes, const ChainRun& run, std::uint64_t container_size);

// The size every record agreed on; 0 when none was seen or they differ.
std::uint32_t agreed_size(const SizeAgreement& sizes);

// Entries between two neighbours that cannot be known.
inline constexpr std::uint64_t kUnknownEntries = UINT64_MAX;

struct Span {
    std::uint64_t from;         // the container bytes between the neighbours
    std::uint64_t to;
    std::uint64_t left_entry;   // the entry before: 0 for the table's end
    std::uint64_t right_entry;  // the entry after: entries + 1 at the container's
                                // end; 0 when not known
    bool to_end;                // the right neighbour is the container's end
    bool ascending;             // the neighbours' records ascend, so that records
                                // may lie between them; else the table's order
                                // stands and nothing is placed between them
    ChainRun left;              // the chain from the left neighbour
    ChainRun right;             // found by the scan and joined to the right
                                // neighbour; count 0: none
    std::vector<ChainRun> floats;  // found by the scan, joined to neither
    bool empty_before_right;    // no stream begins between the left chain and
                                // the right run (stream_within)
};

// The entries between span's neighbours; kUnknownEntries when not known.
std::uint64_t entries_between(const Span& span);

// Follows the chain from span's left neighbour, at most as many records as
// there are entries between the neighbours.
void chain_span(RecoveryWork& work, Span& span);

// Scans the bytes of span that the chain left for records that inflate to
// record_size (any, when 0), each with the chain that follows it.
void scan_span(RecoveryWork& work, Span& span, std::uint32_t record_size);

// Appends span's pieces to plan, in the order written: the chain, then the
// gaps and the runs the scan found, where the entries between the
// neighbours agree with them (a run joined to neither is kept only where
// every gap's size follows), and the gaps' sizes in plan.record_size.
void place_span(const Span& span, RecoveryPlan& plan);

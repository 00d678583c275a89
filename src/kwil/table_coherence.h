// Whether a container's table holds together, so that the converter's
// reading of it is the container's own: the header's table fits the file,
// every entry from 1 on points at a record (a prefix and a zlib header, its
// stream intact or damaged, as check sees it), and no record lies in the
// bytes that none of the entries reach: none intact, and no stream as
// stream_within finds one (a damaged record after the last entry's is
// records lost, as where record_count shrank). Judged as the entries are
// read, one at a time in table order, by check and by recovery alike; the
// bytes outside them are looked at last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kwil/record_probe.h"
#include "kwil/record_scan.h"

// Container bytes [begin, end).
struct Extent {
    std::uint64_t begin;
    std::uint64_t end;
};

// The extents kept of the records the entries reach, merged where they
// meet; a table that reaches more records apart from one another than this
// is taken to hold together as far as its entries go, the bytes outside
// them not looked at.
inline constexpr std::size_t kMostExtents = 1u << 16;

struct TableCoherence {
    std::uint64_t table_end;   // where the records begin, as record_count has it
    bool fits;                 // the file holds the whole table, entry 0 at least
    bool every_entry_a_record;
    std::vector<Extent> reached;
    bool untold;               // more extents than are kept
    std::uint64_t unreached;   // once held together: the bytes after the table
                               // that no entry's record reaches; not known
                               // (UINT64_MAX) where untold
};

void coherence_start(TableCoherence& coherence, std::uint32_t record_count,
                     std::uint64_t container_size);

// Adds the next entry in table order, pointing at offset, where probed
// was found.
void coherence_add(TableCoherence& coherence, std::uint32_t offset, const ProbedRecord& probed);

// After every entry: whether the table holds together, the bytes outside
// the records looked at through work's scan (which costs its budget; a
// scan that runs out finds nothing more). A read that fails sets
// work.error.
bool coherence_holds(TableCoherence& coherence, RecoveryWork& work);

// coherence_holds over container, with work of its own. Stores a read's
// failure in *error (ENOMEM where the work cannot be had), 0 when none.
bool coherence_holds_in(TableCoherence& coherence, const ContainerSource& container, int* error);

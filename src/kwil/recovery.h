// Recovering a container's source when its header or table is damaged: a
// plan of what to write, decided from the container's bytes alone, which
// records in which order and where records are missing. Every record is a
// zlib stream that proves itself, so records can be found again where the
// table no longer says where they are: from the entries that still point at
// intact records (the anchors), by following records one after another as
// pack writes them (the chain), and by trying every offset where the chain
// breaks (the scan). Plain data, no output and no messages: kwiltool
// recover writes and reports it (recovery_output.h writes it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kwil/record_reader.h"

// How a placed record was found.
enum class RecordOrigin { table, chain, scan };

// One piece of the output, in the order written: records placed, one after
// another in the container, or a gap where records are missing.
struct PlanPiece {
    bool gap;
    RecordOrigin origin;        // of records
    std::uint64_t offset;       // the first record's; where a gap's bytes begin
    std::uint64_t end;          // after the last record; where a gap's bytes end
                                // (a gap between entries whose records run
                                // backwards has no bytes: end == offset)
    std::uint64_t first_entry;  // the first record's entry, or the first missing
                                // one; 0: not known
    std::uint64_t count;        // records, or entries missing; 0: not known
    std::uint64_t output_bytes; // what is written: the records' inflated bytes, or
                                // a gap's zero bytes
    bool sized;                 // a gap whose size its neighbours tell, written as
                                // zeros; nothing is written for another
    bool at_end;                // a gap that ends the output: the container cut short
    bool verified;              // records read intact as they were placed; else a
                                // chain laid out by its records' prefixes alone,
                                // which writing verifies, its output_bytes known
                                // only once written
};

// What the plan found, and how sure it is.
struct RecoveryPlan {
    bool holds;                  // the table holds together (table_coherence.h): the
                                 // converter's reading is the plan, pieces is empty
    std::uint64_t entries;       // entries from 1 on; 0: not known
    std::uint64_t table_end;     // where the records begin
    bool count_taken;            // record_count was plausible, and taken
    bool end_from_entry;         // the table ends where entry 1 points, before the
                                 // first record found
    std::uint32_t record_size;   // the inflated size the records agree on; 0: none
    std::vector<PlanPiece> pieces;
    std::uint64_t from_table;    // records placed, by origin
    std::uint64_t from_chain;
    std::uint64_t from_scan;
    std::uint64_t anchors_dropped; // entries that point at intact records but are not
                                   // trusted: records another run of entries holds,
                                   // or not where pack put their records
    std::uint64_t not_ok;        // holds: entries whose record is not intact
    std::uint64_t unreached;     // holds: bytes after the table no entry's record
                                 // reaches, which may have been records;
                                 // UINT64_MAX: not known
    std::uint64_t output_bytes;  // what writing the plan writes, zeros included
    std::uint64_t zero_bytes;
    bool whole;                  // the output is the whole source: the table holds
                                 // and every record is intact, or every entry's
                                 // record is placed, no gap, the last ending the file
    bool scan_stopped;           // the scan's work ran out before it looked at all
    bool cut;                    // more pieces than are kept: the rest is one gap
    bool walked;                 // some pieces are not verified (write_recovery)
    int error;                   // errno of a read that failed, ENOMEM; 0: none
};

// Whether every record placed but the last inflates to the size the
// records agree on, and the last to no more and not a whole record less,
// as pack's chunks do; a plan with more than one record and no such size
// does not. Pieces not yet verified are taken to agree.
bool records_agree_in_size(const RecoveryPlan& plan);

// The most pieces a plan keeps, so that memory stays bounded whatever the
// container: pack's containers, damaged or not, need a few.
inline constexpr std::size_t kMostPieces = 1u << 16;

// Plans the recovery of container, reading records on threads threads
// (at least one). Reads the container, nothing else. With walk, where the
// records' prefixes alone lay out every stretch between the anchors, each
// holding exactly the entries between its neighbours and ending where the
// next begins, the chains are left unverified for writing to verify, so
// that each record is inflated once, not twice: the plan is then what a
// verified plan would be if every record is intact, and is to be made
// again, verified, where writing finds one that is not.
RecoveryPlan plan_recovery(const ContainerSource& container, unsigned threads,
                           bool walk = false);

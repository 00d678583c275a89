// Finding records where no table entry says where they are: the chain,
// which follows records one after another as pack writes them, each
// beginning where the one before ends, and the scan, which tries every
// offset of a stretch of the container, the cheap test first. The work
// both share, and the bound on what the scan may spend, so that no input
// makes it run for long: what it reads and inflates in vain is limited by
// the container's size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kwil/record_probe.h"
#include "kwil/record_reader.h"

// The container's bytes read a piece at a time, for the cheap tests, which
// look at every offset of a stretch.
inline constexpr std::size_t kBytesPiece = 64 * 1024;
struct ContainerBytes {
    std::uint64_t start;  // the container offset of buffer[0]
    std::size_t held;
    std::array<std::uint8_t, kBytesPiece + kWindowSize> buffer;
};

// What recovery's steps share: the container, the threads, the work the
// scan may still do, and the first failure.
struct RecoveryWork {
    ContainerSource container;
    unsigned threads;
    std::uint64_t scan_budget;  // work the scan may still do in vain, in bytes
                                // inflated and read (scan_cost)
    bool scan_stopped;          // it ran out: some stretch was not scanned whole
    int error;                  // errno of a read that failed, ENOMEM for zlib's
                                // state; 0: none failed
    ProbeArea own;              // the calling thread's areas
    ContainerBytes bytes;
};

// The container's bytes at offset, a window's worth or what the file holds
// of it, in *bytes, read through held. Returns false when a read fails
// (errno says why).
bool container_bytes_at(const ContainerSource& container, ContainerBytes& held,
                        std::uint64_t offset, std::span<const std::uint8_t>* bytes);

// Sets work up for container on threads threads (at least one); the scan
// may work in vain as much as 16 MiB and the container's size cost. Call
// recovery_work_end after.
void recovery_work_start(RecoveryWork& work, const ContainerSource& container,
                         unsigned threads);
void recovery_work_end(RecoveryWork& work);

// What reading records costs the scan's budget: the bytes inflate took and
// gave, and for each record a fixed part, for its reading and its
// inflater's reset, so that many records that fail at once cost as much
// as few that inflate long.
inline constexpr std::uint64_t kRecordCost = 1024;
std::uint64_t scan_cost(std::uint64_t records, std::uint64_t consumed, std::uint64_t inflated);

// Takes cost from the scan's budget. False, with work.scan_stopped set,
// when the budget does not hold it: the scan is to stop.
bool spend_scan(RecoveryWork& work, std::uint64_t cost);

// The container's bytes at offset, a window's worth or what the file holds
// of it, in *bytes. Returns false, with work.error set, when a read fails.
bool bytes_at(RecoveryWork& work, std::uint64_t offset, std::span<const std::uint8_t>* bytes);

// A record found at an offset.
struct FoundRecord {
    std::uint64_t offset;
    ProbedRecord probed;
};

// The first offset of [from, to), trying from, from + step, ..., at which
// an intact record ends exactly (ProbedRecord::exact) within [from, to),
// below 2^31 and, when record_size is not 0, inflating to record_size or
// ending the container. An offset that passes may_begin_record but holds no
// such record costs the budget its scan_cost. Returns false when
// there is none, or the budget ran out (work.scan_stopped) or a read failed
// (work.error).
bool find_record(RecoveryWork& work, std::uint64_t from, std::uint64_t to, std::uint64_t step,
                 std::uint32_t record_size, FoundRecord* found);

// Whether a stream with a record's prefix and zlib header begins at from,
// or at any offset of [from, to) and inflates, whole or not, at least
// kStreamEvidence bytes before it ends or stops: a record that was there,
// damaged or not, where a stretch that follows a record should hold none.
// Offsets whose bytes pass that cheap test cost the budget their
// scan_cost; where it runs out, or a read fails, a stream is taken to be
// there.
inline constexpr std::uint32_t kStreamEvidence = 64;
bool stream_within(RecoveryWork& work, std::uint64_t from, std::uint64_t to);

// Records that follow one another in the container: the chain as it is
// verified (follow_chain), or as its records' prefixes alone lay it out
// (walk_chain), its sizes then not known.
struct ChainRun {
    std::uint64_t offset;    // the first record's
    std::uint64_t end;       // after the last
    std::uint64_t count;
    std::uint64_t inflated;  // all of them together
    std::uint32_t least;     // the smallest and largest inflated size of all
    std::uint32_t most;      // but the last (both 0 for one record)
    std::uint32_t last;      // the last record's inflated size
};

// The records from offset on, each beginning where the one before ends,
// each intact and exact, ending by to and beginning below 2^31, at most
// max_count of them; when record_size is not 0, each inflating to
// record_size but one that ends the container, which ends the run. Read
// side by side on work's threads as the chain is walked. A run of count 0
// ends at offset. A failed read sets work.error and ends the run before
// it.
ChainRun follow_chain(RecoveryWork& work, std::uint64_t offset, std::uint64_t to,
                      std::uint64_t max_count, std::uint32_t record_size);

// The records from offset on as follow_chain would follow them, by their
// prefixes and zlib headers alone, nothing inflated: where they begin and
// end, not what they hold (inflated, least, most and last are 0).
ChainRun walk_chain(RecoveryWork& work, std::uint64_t offset, std::uint64_t to,
                    std::uint64_t max_count);

// kwiltool recover's plan and its writing over a container held in memory,
// on one thread (kInMemoryThreads), with no file written. After each
// input: the plan was made and written as planned (nothing read failed,
// nothing changed); what was written is exactly what the plan's pieces
// account for, their records' inflated bytes and their sized gaps' zeros,
// and never more than 4096 bytes a record; where the table holds together,
// it is the converter's reading byte for byte; a gap that is written has
// the size of its entries; a plan that calls itself whole has no gap and
// places a record for every entry; and a plan that left its chains to be
// verified as they are written writes the same bytes, or stops at a record
// that is not intact.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "kwil/container_format.h"
#include "kwil/convert.h"
#include "kwil/recovery.h"
#include "kwil/recovery_output.h"
#include "fuzz_support.h"

namespace {

// Room for what the largest input the fuzzer is given can yield: 4096
// bytes for each 16-byte entry of a 16 KiB input, for the plan and for the
// converter's reading, and more besides.
constexpr std::size_t kOutputRoom = 8u << 20;

// The bytes the plan's pieces account for; aborts on a piece that claims
// more than its records or entries can give.
std::uint64_t accounted(const RecoveryPlan& plan)
{
    std::uint64_t bytes = 0, placed = 0;
    bool gaps = false;
    for (const PlanPiece& piece : plan.pieces) {
        if (!piece.gap && piece.output_bytes > piece.count * kBlockSize)
            invariant_failed("records give more than 4096 bytes each", "");
        if (piece.gap && piece.sized && piece.output_bytes != piece.count * plan.record_size)
            invariant_failed("a gap written at other than its entries' size", "");
        if (piece.gap && !piece.sized && piece.output_bytes != 0)
            invariant_failed("a gap of unknown size written", "");
        bytes += piece.output_bytes;
        placed += piece.gap ? 0 : piece.count;
        gaps = gaps || piece.gap;
    }
    if (plan.whole && (gaps || placed != plan.entries))
        invariant_failed("whole, but not every entry's record placed", "");
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static char* buffer = nullptr;
    static std::FILE* out = fixed_stream(kOutputRoom, &buffer);
    static char* converter_buffer = nullptr;
    static std::FILE* converter = fixed_stream(kOutputRoom, &converter_buffer);
    std::rewind(out);
    ContainerSource container = memory_source(std::span(data, size));
    RecoveryPlan walked = plan_recovery(container, kInMemoryThreads, true);
    RecoveryWritten walked_written = write_recovery(container, walked, out, kInMemoryThreads);
    std::string walked_bytes(fixed_stream_bytes(out, buffer));
    std::rewind(out);
    RecoveryPlan plan = plan_recovery(container, kInMemoryThreads);
    if (plan.error != 0)
        invariant_failed("planning failed", std::to_string(plan.error));
    RecoveryWritten written = write_recovery(container, plan, out, kInMemoryThreads);
    std::string_view bytes = fixed_stream_bytes(out, buffer);
    if (written.outcome != Outcome::converted || written.changed)
        invariant_failed("writing the plan failed", std::to_string(static_cast<int>(written.outcome)));
    if (bytes.size() != plan.output_bytes)
        invariant_failed("wrote other than the plan says", std::to_string(bytes.size()));
    if (!plan.holds && bytes.size() != accounted(plan))
        invariant_failed("wrote other than the pieces account for", std::to_string(bytes.size()));
    if (!walked_written.unverified && walked_bytes != bytes)
        invariant_failed("a walked plan wrote other than the verified one", "");
    if (plan.holds) {
        std::rewind(converter);
        convert_records_in_memory(std::span(data, size), converter, kInMemoryThreads);
        if (bytes != fixed_stream_bytes(converter, converter_buffer))
            invariant_failed("a table that holds, written other than the converter reads it", "");
    }
    return 0;
}

// As for check_memory_fuzzer: zlib's state of every record would otherwise
// spend most of the time in AddressSanitizer's quarantine.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=8";
}

// Records run through the pipeline on one thread and on several: the
// converter's bytes and check's report the same in every case, and every
// entry taken once, in table order, whichever thread lacks memory for a
// record.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kwil/container_format.h"
#include "kwil/convert.h"
#include "kwil/record_pipeline.h"
#include "kwiltool/check.h"
#include "test_support.h"

namespace {

Bytes text(std::size_t size, unsigned seed)
{
    static const char* words[] = {"kwil ", "record ", "window ", "stream ", "\n", "the "};
    Bytes out;
    unsigned state = seed * 2654435761u + 1;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        const char* word = words[(state >> 16) % 6];
        out.insert(out.end(), word, word + std::char_traits<char>::length(word));
    }
    out.resize(size);
    return out;
}

// A container of count entries cycling through records of every kind:
// whole, exactly 4096 bytes, overlong, damaged, empty, an unended prefix,
// and offsets past the end of the file and past 2^31.
Bytes mixed_container(std::uint32_t count)
{
    std::vector<Bytes> kinds;
    for (unsigned n = 0; n < 24; ++n)
        kinds.push_back(framed(deflated(text(500 + 150 * n, n), static_cast<int>(n % 10))));
    kinds.push_back(framed(deflated(text(4096, 30), 6)));
    kinds.push_back(framed(deflated(text(7000, 31), 6)));
    Bytes damaged = deflated(text(3000, 32), 9);
    damaged[damaged.size() / 2] ^= 0x55;
    kinds.push_back(framed(damaged));
    kinds.push_back(framed(deflated({}, 9)));
    kinds.push_back({0x00, 0x02});

    // Entries past the kinds point past the end of the file, then at 2^31.
    return container_of(kinds, count, [&kinds](std::uint32_t i) {
        std::size_t pick = (i * 7919u) % (kinds.size() + 2);
        return pick < kinds.size() ? pick : pick == kinds.size() ? kPastTheFile : kAt2To31;
    });
}

struct Converted {
    Outcome outcome;
    std::string bytes;
};

Converted convert(const Bytes& container, unsigned threads)
{
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    if (out == nullptr)
        return {Outcome::write_failed, {}};
    Outcome outcome = convert_records_in_memory(container, out, threads);
    std::string bytes = read_all(out);
    std::fclose(out);
    return {outcome, bytes};
}

TEST(RecordPool, EveryThreadCountWritesTheSameBytes)
{
    for (std::uint32_t count : {2u, 600u, 5000u}) {
        Bytes container = mixed_container(count);
        Converted one = convert(container, 1);
        ASSERT_EQ(one.outcome, Outcome::converted);
        EXPECT_LE(one.bytes.size(), std::size_t{4096} * (count - 1));
        for (unsigned threads : {2u, 3u, 4u, 16u}) {
            SCOPED_TRACE("count " + std::to_string(count) + ", threads " +
                         std::to_string(threads));
            Converted many = convert(container, threads);
            EXPECT_EQ(many.outcome, Outcome::converted);
            EXPECT_EQ(many.bytes, one.bytes);
        }
    }
}

// check's report of a container in memory on threads threads, and its
// verdict.
std::string check_report(const Bytes& container, ReportForm form, unsigned threads)
{
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    if (out == nullptr)
        return {};
    bool clean = check_container_bytes("c.kwl", container, out, form, threads);
    std::string report = read_all(out);
    std::fclose(out);
    return report + (clean ? "clean" : "not clean");
}

TEST(RecordPool, CheckReportsTheSameOnEveryThreadCount)
{
    // The fuzz targets check on one thread what the program checks on
    // every processor.
    for (std::uint32_t count : {600u, 5000u}) {
        Bytes container = mixed_container(count);
        for (ReportForm form : {ReportForm::full, ReportForm::json}) {
            std::string one = check_report(container, form, 1);
            for (unsigned threads : {2u, 16u}) {
                SCOPED_TRACE("count " + std::to_string(count) + ", threads " +
                             std::to_string(threads));
                EXPECT_EQ(check_report(container, form, threads), one);
            }
        }
    }
}

TEST(RecordPool, AShortenedTableEndsWhereTheFileEnds)
{
    // The table claims more entries than the bytes hold: only whole ones
    // are used, on every thread count alike.
    Bytes container = mixed_container(3000);
    write_le32(container.data() + kRecordCountOffset, 0xFFFFFFFFu);
    Converted one = convert(container, 1);
    ASSERT_EQ(one.outcome, Outcome::converted);
    for (unsigned threads : {2u, 8u}) {
        SCOPED_TRACE(threads);
        Converted many = convert(container, threads);
        EXPECT_EQ(many.outcome, Outcome::converted);
        EXPECT_EQ(many.bytes, one.bytes);
    }
}

// A pipeline whose reader lacks memory where a case says: the entries of
// a table in memory whose record_offset is the entry's index.
struct Lacking {
    std::size_t entry;     // the entry read short of memory; 0: none
    bool in_own_area;      // also in the caller's area, where the run goes on alone
    bool on_workers;       // every record, on every thread but the calling one
};

struct NumberedRun {
    Lacking lacking;
    std::thread::id caller{};
    void* own_area = nullptr;
    std::atomic<std::size_t> read_in_own_area{0};
    std::vector<std::size_t> taken{};
    std::size_t lacked_taken = 0;  // the entry of a job taken that lacked memory
};

struct Job {
    RecordEntry entry;
    std::uint32_t read;
};

bool read_numbered(void* context, void* slot, void* area)
{
    auto* run = static_cast<NumberedRun*>(context);
    auto* job = static_cast<Job*>(slot);
    bool own = area == run->own_area;
    if (own)
        ++run->read_in_own_area;
    if (run->lacking.on_workers && std::this_thread::get_id() != run->caller)
        return false;
    if (job->entry.index == run->lacking.entry && (!own || run->lacking.in_own_area))
        return false;
    job->read = job->entry.offset;
    return true;
}

bool take_numbered(void* context, void* const* slots, std::size_t count)
{
    auto* run = static_cast<NumberedRun*>(context);
    for (std::size_t i = 0; i < count; ++i) {
        auto* job = static_cast<Job*>(slots[i]);
        if (job->entry.lacked_memory) {
            run->lacked_taken = job->entry.index;
            return false;
        }
        EXPECT_EQ(job->read, job->entry.index);
        run->taken.push_back(job->entry.index);
    }
    return true;
}

void table_never_fails(void*, int)
{
    ADD_FAILURE() << "the table in memory cannot fail";
}

// Runs count entries through the pipeline on threads threads.
void run_numbered(NumberedRun& run, std::uint32_t count, unsigned threads)
{
    Bytes container(kHeaderSize + kEntrySize * std::size_t{count}, 0);
    write_le32(container.data() + kRecordCountOffset, count);
    for (std::uint32_t i = 1; i < count; ++i)
        write_le32(container.data() + kTableOffset + kEntrySize * i, i);
    std::vector<std::uint8_t> piece(kTablePieceEntries * kEntrySize);
    Job own_job{};
    std::uint64_t own_area = 0;
    run.caller = std::this_thread::get_id();
    run.own_area = &own_area;
    TableCursor cursor = table_start(memory_source(container), count);
    RecordSteps steps{&run,          sizeof(Job),       sizeof(std::uint64_t), read_numbered,
                      take_numbered, table_never_fails, nullptr};
    run_record_pipeline(steps, cursor, TablePiece(piece.data(), piece.size()), threads, &own_job,
                        &own_area);
}

std::vector<std::size_t> entries_up_to(std::size_t last)
{
    std::vector<std::size_t> entries;
    for (std::size_t i = 1; i <= last; ++i)
        entries.push_back(i);
    return entries;
}

TEST(RecordPipeline, EveryEntryTakenOnceInOrderWhereverMemoryLacks)
{
    struct Case {
        const char* what;
        Lacking lacking;
        std::uint32_t entries;
        unsigned threads;
        std::size_t last_taken;
        std::size_t lacked_taken;      // 0: none
        std::size_t read_in_own_area;  // the caller's area: the run alone
    };
    const Case cases[] = {
        {"workers leave every record to the calling thread", {0, false, true}, 3000, 4, 2999, 0,
         0},
        {"a record short on two threads resumes the run alone", {1500, false, false}, 3000, 2,
         2999, 0, 1500},
        {"a record short on four threads resumes the run alone", {1500, false, false}, 3000, 4,
         2999, 0, 1500},
        {"a record short on sixteen threads resumes the run alone", {1500, false, false}, 3000,
         16, 2999, 0, 1500},
        {"a record short alone too is taken as such", {1500, true, false}, 3000, 4, 1499, 1500, 1},
        {"a record short on one thread is taken as such", {1500, true, false}, 3000, 1, 1499,
         1500, 1500},
        {"a short table runs alone", {0, false, true}, kParallelEntries, 16,
         kParallelEntries - 1, 0, kParallelEntries - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NumberedRun run{c.lacking};
        run_numbered(run, c.entries, c.threads);
        EXPECT_EQ(run.taken, entries_up_to(c.last_taken));
        EXPECT_EQ(run.lacked_taken, c.lacked_taken);
        EXPECT_EQ(run.read_in_own_area, c.read_in_own_area);
    }
}

} // namespace

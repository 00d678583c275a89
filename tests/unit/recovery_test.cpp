#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kwil/container_format.h"
#include "kwil/container_writer.h"
#include "kwil/convert.h"
#include "kwil/recovery.h"
#include "kwil/recovery_output.h"
#include "test_support.h"

namespace {

struct Recovered {
    RecoveryPlan plan;
    Bytes output;
    bool unverified;  // a walked chain proved not intact as it was written
};

// The plan for container, walked or verified, and what writing it writes,
// which must be what the plan says it writes.
Recovered recover_as(const Bytes& container, unsigned threads, bool walk)
{
    Recovered recovered{plan_recovery(memory_source(container), threads, walk), {}, false};
    std::FILE* out = std::tmpfile();
    if (out == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return recovered;
    }
    RecoveryWritten written = write_recovery(memory_source(container), recovered.plan, out, threads);
    EXPECT_EQ(written.outcome, Outcome::converted);
    EXPECT_FALSE(written.changed);
    EXPECT_TRUE(walk || !written.unverified);
    recovered.unverified = written.unverified;
    std::string bytes = read_all(out);
    std::fclose(out);
    recovered.output.assign(bytes.begin(), bytes.end());
    if (!written.unverified) {
        EXPECT_EQ(recovered.output.size(), recovered.plan.output_bytes);
    }
    EXPECT_EQ(recovered.plan.error, 0);
    return recovered;
}

// The verified plan of container and what it writes; walked, the plan must
// write the same wherever its chains prove intact.
Recovered recover(const Bytes& container, unsigned threads = 1)
{
    Recovered verified = recover_as(container, threads, false);
    Recovered walked = recover_as(container, threads, true);
    if (!walked.unverified) {
        EXPECT_TRUE(walked.output == verified.output);
        EXPECT_EQ(walked.plan.whole, verified.plan.whole);
        EXPECT_EQ(walked.plan.from_table + walked.plan.from_chain + walked.plan.from_scan,
                  verified.plan.from_table + verified.plan.from_chain + verified.plan.from_scan);
    }
    return verified;
}

// What the converter writes for container.
Bytes converted(const Bytes& container)
{
    std::FILE* out = std::tmpfile();
    EXPECT_EQ(convert_records_in_memory(container, out), Outcome::converted);
    std::string bytes = read_all(out);
    std::fclose(out);
    return Bytes(bytes.begin(), bytes.end());
}

std::uint32_t record_count(const Bytes& container)
{
    return read_le32(container.data() + kRecordCountOffset);
}

std::uint64_t table_end(const Bytes& container)
{
    return kTableOffset + std::uint64_t{kEntrySize} * record_count(container);
}

// The records of an intact container pack made: [offset, end) of each.
std::vector<std::pair<std::uint64_t, std::uint64_t>> records_of(const Bytes& container)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> records;
    for (std::uint32_t i = 1; i < record_count(container); ++i) {
        std::uint64_t offset = read_le32(container.data() + kTableOffset + kEntrySize * i);
        std::uint64_t end = i + 1 < record_count(container)
                                ? read_le32(container.data() + kTableOffset + kEntrySize * (i + 1))
                                : container.size();
        records.emplace_back(offset, end);
    }
    return records;
}

// source with the chunks whose records meet lost, [from, to) of the
// container, as zeros; a lost last chunk, and anything past the container's
// end, as nothing.
Bytes with_chunks_lost(const Bytes& source, const Bytes& container, std::uint64_t from,
                       std::uint64_t to)
{
    Bytes expected;
    auto records = records_of(container);
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::size_t begin = i * kChunkSize, end = std::min(source.size(), begin + kChunkSize);
        bool lost = records[i].first < to && records[i].second > from;
        if (lost && i + 1 == records.size())
            break;
        if (lost)
            expected.insert(expected.end(), end - begin, 0);
        else
            expected.insert(expected.end(), source.begin() + static_cast<std::ptrdiff_t>(begin),
                            source.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return expected;
}

struct Source {
    const char* what;
    Bytes bytes;
    Bytes container;
};

// The sources of the damage table and their containers, made once: 1, 2
// and about 1,000 records of text and of random bytes.
const std::vector<Source>& sources()
{
    static const std::vector<Source> made = [] {
        std::vector<Source> all;
        auto add = [&](const char* what, Bytes bytes) {
            Bytes container = packed_container(bytes, 9);
            all.push_back({what, std::move(bytes), std::move(container)});
        };
        add("one text record", text_bytes(3000, 1));
        add("two text records", text_bytes(kChunkSize + 2000, 2));
        add("1000 text records", text_bytes(999 * kChunkSize + 1234, 3));
        add("one random record", random_bytes(3000, 4));
        add("two random records", random_bytes(kChunkSize + 17, 5));
        add("1000 random records", random_bytes(999 * kChunkSize + 555, 6));
        return all;
    }();
    return made;
}

void set_count(Bytes& container, std::uint32_t count)
{
    write_le32(container.data() + kRecordCountOffset, count);
}

void fill(Bytes& container, std::uint64_t from, std::uint64_t to, const Bytes& bytes)
{
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(to - from),
              container.begin() + static_cast<std::ptrdiff_t>(from));
}

// Damage that leaves every record whole: the header or the table.
struct TableDamage {
    const char* what;
    std::function<bool(Bytes&)> apply;  // false: the container has no such part
};

const std::vector<TableDamage> kTableDamage = {
    {"header overwritten with random bytes",
     [](Bytes& c) { return fill(c, 0, kHeaderSize, random_bytes(kHeaderSize, 7)), true; }},
    {"header zeroed", [](Bytes& c) { return fill(c, 0, kHeaderSize, Bytes(kHeaderSize)), true; }},
    {"record_count smaller", [](Bytes& c) { return set_count(c, record_count(c) / 2), true; }},
    {"record_count larger", [](Bytes& c) { return set_count(c, record_count(c) + 5), true; }},
    {"record_count 2^32 - 1", [](Bytes& c) { return set_count(c, 0xffffffffu), true; }},
    {"table zeroed",
     [](Bytes& c) { return fill(c, kTableOffset, table_end(c), Bytes(table_end(c))), true; }},
    // Its table, as record_count has it, then ends before the records do:
    // more records follow than it has entries for.
    {"table zeroed, record_count smaller",
     [](Bytes& c) {
         fill(c, kTableOffset, table_end(c), Bytes(table_end(c)));
         return set_count(c, record_count(c) / 2), true;
     }},
    {"table zeroed, record_count 1",
     [](Bytes& c) {
         fill(c, kTableOffset, table_end(c), Bytes(table_end(c)));
         return set_count(c, 1), true;
     }},
    // A sector wholly within the table, as a card loses one.
    {"a sector of the table zeroed",
     [](Bytes& c) { return table_end(c) >= 1024 && (fill(c, 512, 1024, Bytes(512)), true); }},
    {"a sector of the table randomised",
     [](Bytes& c) {
         return table_end(c) >= 1024 && (fill(c, 512, 1024, random_bytes(512, 8)), true);
     }},
};

// Damage to the header or the table alone loses nothing: every record is
// found, in order, and the source comes back byte for byte, on one thread
// and on several.
TEST(Recovery, DamageToTheHeaderOrTableLosesNothing)
{
    for (const Source& source : sources()) {
        for (const TableDamage& damage : kTableDamage) {
            Bytes container = source.container;
            if (!damage.apply(container))
                continue;
            SCOPED_TRACE(std::string(source.what) + ", " + damage.what);
            Recovered recovered = recover(container);
            EXPECT_FALSE(recovered.plan.holds);
            EXPECT_TRUE(recovered.plan.whole);
            EXPECT_TRUE(recovered.output == source.bytes);
            EXPECT_EQ(recovered.plan.from_table + recovered.plan.from_chain +
                          recovered.plan.from_scan,
                      records_of(source.container).size());
            if (records_of(source.container).size() > 512) {
                EXPECT_TRUE(recover(container, 4).output == source.bytes);
            }
        }
    }
}

// An intact container holds together: the converter's reading, whole.
TEST(Recovery, AnIntactContainerIsConverted)
{
    for (const Source& source : sources()) {
        SCOPED_TRACE(source.what);
        Recovered recovered = recover(source.container);
        EXPECT_TRUE(recovered.plan.holds);
        EXPECT_TRUE(recovered.plan.whole);
        EXPECT_TRUE(recovered.output == source.bytes);
    }
}

// The first gap of a plan, or a gap of nothing when it has none.
PlanPiece first_gap(const RecoveryPlan& plan)
{
    for (const PlanPiece& piece : plan.pieces)
        if (piece.gap)
            return piece;
    return PlanPiece{};
}

// A record lost where nothing points at it any more, its table zeroed or
// its entry's bytes gone: every other record in place, the lost ones
// zero-filled to the size the others show, the gap naming their entries.
TEST(Recovery, ALostRecordIsZeroFilledToItsSize)
{
    for (const Source& source : sources()) {
        auto records = records_of(source.container);
        if (records.size() < 1000)
            continue;
        auto [offset, end] = records[499];
        // Its stream damaged in the middle, the table zeroed: the chain
        // breaks there and the scan finds the record after it.
        Bytes damaged = source.container;
        damaged[(offset + end) / 2] ^= 0x55;
        fill(damaged, kTableOffset, table_end(damaged), Bytes(table_end(damaged)));
        // The sector that holds its first byte zeroed, the table intact:
        // its entry points at nothing, and the record before it may lose
        // its end.
        Bytes sector = source.container;
        std::uint64_t sector_start = offset / 512 * 512;
        fill(sector, sector_start, sector_start + 512, Bytes(512));
        struct Case {
            const char* what;
            const Bytes& container;
            Bytes expected;
        } cases[] = {
            {"a damaged stream, the table zeroed", damaged,
             with_chunks_lost(source.bytes, source.container, offset, end)},
            {"a sector of records zeroed", sector,
             with_chunks_lost(source.bytes, source.container, sector_start, sector_start + 512)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(source.what) + ", " + c.what);
            Recovered recovered = recover(c.container);
            EXPECT_FALSE(recovered.plan.whole);
            EXPECT_EQ(recovered.plan.record_size, kChunkSize);
            EXPECT_TRUE(recovered.output == c.expected);
            PlanPiece gap = first_gap(recovered.plan);
            EXPECT_TRUE(gap.gap && gap.sized);
            EXPECT_LE(gap.first_entry, 500u);
            EXPECT_GE(gap.first_entry + gap.count, 501u);
            EXPECT_EQ(gap.output_bytes, gap.count * kChunkSize);
            EXPECT_TRUE(recover(c.container, 4).output == c.expected);
        }
    }
}

// A chain walked by its prefixes, a record of it damaged: writing the
// walked plan stops there, unverified, and the verified plan has the gap.
TEST(Recovery, AWalkedChainThatBreaksIsToBeVerified)
{
    const Source& text = sources()[2];
    auto [offset, end] = records_of(text.container)[499];
    Bytes container = text.container;
    container[(offset + end) / 2] ^= 0x55;
    fill(container, kTableOffset, table_end(container), Bytes(table_end(container)));
    RecoveryPlan plan = plan_recovery(memory_source(container), 1, true);
    EXPECT_TRUE(plan.walked);
    EXPECT_TRUE(plan.whole);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    RecoveryWritten written = write_recovery(memory_source(container), plan, out, 1);
    std::fclose(out);
    EXPECT_TRUE(written.unverified);
    EXPECT_FALSE(recover(container).plan.whole);
}

// Where the records placed agree on no size, a gap's size is not known:
// nothing is written for it. The first of two records lost leaves only the
// second, shorter one.
TEST(Recovery, AGapOfUnknownSizeWritesNothing)
{
    const Source& two = sources()[1];
    auto [offset, end] = records_of(two.container)[0];
    Bytes container = two.container;
    container[(offset + end) / 2] ^= 0x55;
    fill(container, kTableOffset, table_end(container), Bytes(table_end(container)));
    Recovered recovered = recover(container);
    EXPECT_FALSE(recovered.plan.whole);
    EXPECT_EQ(recovered.plan.record_size, 0u);
    EXPECT_TRUE(recovered.output == Bytes(two.bytes.begin() + kChunkSize, two.bytes.end()));
    PlanPiece gap = first_gap(recovered.plan);
    EXPECT_TRUE(gap.gap && !gap.sized);
    EXPECT_EQ(gap.first_entry, 1u);
    EXPECT_EQ(gap.count, 1u);
}

// A container cut short gives the records it still holds whole: a prefix
// of the source, never the end's gap written.
TEST(Recovery, AContainerCutShortGivesAPrefix)
{
    for (const Source& source : sources()) {
        // 3000 bytes off, or, of a container smaller than that, within its
        // last record.
        auto [last, end] = records_of(source.container).back();
        std::uint64_t cut = source.container.size() - std::min<std::uint64_t>(3000, end - last - 1);
        SCOPED_TRACE(source.what);
        Bytes container(source.container.begin(),
                        source.container.begin() + static_cast<std::ptrdiff_t>(cut));
        Recovered recovered = recover(container);
        EXPECT_FALSE(recovered.plan.whole);
        EXPECT_TRUE(recovered.output ==
                    with_chunks_lost(source.bytes, source.container, cut, UINT64_MAX));
        ASSERT_FALSE(recovered.plan.pieces.empty());
        EXPECT_TRUE(recovered.plan.pieces.back().gap && recovered.plan.pieces.back().at_end);
    }
}

// A source that holds containers and zlib streams of its own, packed at
// level 0 so that they lie in the records as they are: nothing found
// within a record is taken for one, with the table zeroed, and with a
// record lost too, where the scan tries every offset of it.
TEST(Recovery, StreamsWithinStoredRecordsAreNotRecords)
{
    Bytes source;
    for (unsigned seed = 20; source.size() < 40 * kChunkSize; ++seed) {
        Bytes text = text_bytes(2 * kChunkSize + seed * 97, seed);
        Bytes inner = packed_container(text, 9);
        Bytes stream = framed(deflated(text_bytes(kChunkSize, seed + 100), 9));
        source.insert(source.end(), inner.begin(), inner.end());
        source.insert(source.end(), stream.begin(), stream.end());
    }
    Bytes outer = packed_container(source, 0);
    fill(outer, kTableOffset, table_end(outer), Bytes(table_end(outer)));
    Recovered recovered = recover(outer);
    EXPECT_TRUE(recovered.plan.whole);
    EXPECT_TRUE(recovered.output == source);
    const Bytes intact = packed_container(source, 0);
    auto records = records_of(intact);
    auto [offset, end] = records[20];
    // Its zlib header damaged, the record is no longer one; its stream
    // damaged, it still lies where its prefix says, the streams it holds
    // within it; the container cut within its last record, the streams
    // that record holds are not the last one.
    Bytes header = outer, stream = outer;
    header[offset + 2] ^= 0x55;
    stream[(offset + end) / 2] ^= 0x55;
    auto [last, last_end] = records.back();
    Bytes cut(outer.begin(), outer.begin() + static_cast<std::ptrdiff_t>((last + last_end) / 2));
    struct Case {
        const char* what;
        const Bytes& container;
        Bytes expected;
    } cases[] = {
        {"a zlib header damaged", header, with_chunks_lost(source, intact, offset, end)},
        {"a stream damaged", stream, with_chunks_lost(source, intact, offset, end)},
        {"cut within the last record", cut, with_chunks_lost(source, intact, last, last_end)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recovered = recover(c.container);
        EXPECT_FALSE(recovered.plan.whole);
        EXPECT_TRUE(recovered.output == c.expected);
    }
    // Whichever record's stream is damaged.
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        SCOPED_TRACE("the stream of record " + std::to_string(i + 1) + " damaged");
        Bytes damaged = outer;
        damaged[(records[i].first + records[i].second) / 2] ^= 0x55;
        recovered = recover_as(damaged, 1, false);
        EXPECT_TRUE(recovered.output ==
                    with_chunks_lost(source, intact, records[i].first, records[i].second));
    }
}

// Damage that leaves the table holding together, a stream damaged within
// its record: the converter's reading, damaged record and all, not whole.
TEST(Recovery, ADamagedRecordInATableThatHoldsIsConverted)
{
    const Source& text = sources()[2];
    auto [offset, end] = records_of(text.container)[10];
    Bytes container = text.container;
    container[(offset + end) / 2] ^= 0x55;
    Recovered recovered = recover(container);
    EXPECT_TRUE(recovered.plan.holds);
    EXPECT_FALSE(recovered.plan.whole);
    EXPECT_EQ(recovered.plan.not_ok, 1u);
    EXPECT_TRUE(recovered.output == converted(container));
}

// A table that runs backwards and repeats, one entry pointing past the
// file so that it does not hold together: the table's order stands, each
// entry's record where the entry is, nothing placed between entries whose
// records run backwards.
TEST(Recovery, TheTablesOrderStandsWhereItRunsBackwards)
{
    const Bytes a = text_bytes(1000, 30), b = text_bytes(1500, 31), c = text_bytes(700, 32);
    std::vector<Bytes> records = {framed(deflated(a, 9)), framed(deflated(b, 9)),
                                  framed(deflated(c, 9))};
    // Entries 1 to 5: c, a, c, b, and one past the file. Entry 3 repeats
    // entry 1, which no more entries in a row agree with than with it.
    const std::size_t order[] = {0, 2, 0, 2, 1, kPastTheFile};
    Bytes container = container_of(records, 6, [&](std::uint32_t i) { return order[i]; });
    Recovered recovered = recover(container);
    EXPECT_FALSE(recovered.plan.holds);
    EXPECT_EQ(recovered.plan.from_table, 4u);
    EXPECT_EQ(recovered.plan.anchors_dropped, 0u);
    Bytes expected = c;
    for (const Bytes* part : {&a, &c, &b})
        expected.insert(expected.end(), part->begin(), part->end());
    EXPECT_TRUE(recovered.output == expected);
    PlanPiece gap = first_gap(recovered.plan);
    EXPECT_TRUE(gap.gap && !gap.sized);
    EXPECT_EQ(gap.first_entry, 5u);
}

} // namespace

namespace {

std::uint32_t entry_of(const Bytes& container, std::uint32_t entry)
{
    return read_le32(container.data() + kTableOffset + kEntrySize * entry);
}

void set_entry(Bytes& container, std::uint32_t entry, std::uint32_t offset)
{
    write_le32(container.data() + kTableOffset + kEntrySize * entry, offset);
}

// Entries rewritten to point at other entries' intact records, back into
// the run of records the table lists or forward past their own: such an
// entry is no anchor, and the chain finds the entry's own record where
// pack put it; where that record is damaged too, it is a gap of its size.
// Where the table holds together, repeats and all, the converter's reading
// stands.
TEST(Recovery, AnEntryThatRepeatsAnotherIsNoAnchor)
{
    const Bytes source = random_bytes(20 * kChunkSize + 555, 40);
    const Bytes intact = packed_container(source, 9);
    auto records = records_of(intact);
    ASSERT_EQ(records.size(), 21u);
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // entry, the one it copies
        std::uint32_t damaged;  // the record whose stream is damaged; 0: none
        std::uint64_t dropped;  // entries not trusted
    } cases[] = {
        {"entry 7 at record 3", {{7, 3}}, 0, 1},
        {"entry 20 at record 19", {{20, 19}}, 0, 1},
        {"entries 7 and 8 at records 8 and 9", {{7, 8}, {8, 9}}, 0, 2},
        {"entry 3 at record 7", {{3, 7}}, 0, 1},
        {"entry 5 at record 20", {{5, 20}}, 0, 1},
        // Entry 1 zeroed too: entry 2 would leave no room for its record.
        {"entry 1 zeroed, entry 2 at record 1", {{1, 0}, {2, 1}}, 0, 1},
        {"entry 3 at record 7, record 3 damaged", {{3, 7}}, 3, 1},
        {"entry 20 at record 5, record 20 damaged", {{20, 5}}, 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes container = intact;
        for (auto [entry, copied] : c.entries)
            set_entry(container, entry, entry_of(intact, copied));
        Bytes expected = source;
        if (c.damaged != 0) {
            // With entry 12 zeroed too: the table that holds together is
            // the converter's, whatever it points at.
            auto [offset, end] = records[c.damaged - 1];
            container[(offset + end) / 2] ^= 0x55;
            set_entry(container, 12, 0);
            expected = with_chunks_lost(source, intact, offset, end);
        }
        Recovered recovered = recover(container);
        EXPECT_FALSE(recovered.plan.holds);
        EXPECT_EQ(recovered.plan.whole, c.damaged == 0);
        EXPECT_TRUE(recovered.output == expected);
        EXPECT_EQ(recovered.plan.anchors_dropped, c.dropped);
        EXPECT_EQ(recovered.plan.from_chain, c.damaged == 0 ? c.entries.size() : 1u);
    }
}

// The first entry rewritten to point at a stream stored within the first
// record of a container packed at level 0: the stream is no anchor, and
// the record it lies in is found where the table ends.
TEST(Recovery, AnEntryWithinAStoredRecordIsNoAnchor)
{
    Bytes source = packed_container(text_bytes(3 * kChunkSize, 41), 9);
    const auto inner = records_of(source)[0];
    ASSERT_LT(inner.second + 64, kChunkSize);
    Bytes rest = random_bytes(2 * kChunkSize, 42);
    source.insert(source.end(), rest.begin(), rest.end());
    const Bytes intact = packed_container(source, 0);
    auto stored = std::search(intact.begin() + static_cast<std::ptrdiff_t>(table_end(intact)),
                              intact.end(), source.begin() + static_cast<std::ptrdiff_t>(inner.first),
                              source.begin() + static_cast<std::ptrdiff_t>(inner.second));
    ASSERT_NE(stored, intact.end());
    auto [offset, end] = records_of(intact)[0];
    std::uint64_t within = static_cast<std::uint64_t>(stored - intact.begin());
    ASSERT_TRUE(offset < within && within < end);
    Bytes container = intact;
    set_entry(container, 1, static_cast<std::uint32_t>(within));
    Recovered recovered = recover(container);
    EXPECT_FALSE(recovered.plan.holds);
    EXPECT_TRUE(recovered.plan.whole);
    EXPECT_TRUE(recovered.output == source);
    EXPECT_EQ(recovered.plan.from_chain, 1u);
}

} // namespace

namespace {

Bytes inserted(const Bytes& container, std::uint64_t at, const Bytes& bytes)
{
    Bytes out(container.begin(), container.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.insert(out.end(), container.begin() + static_cast<std::ptrdiff_t>(at), container.end());
    return out;
}

// Bytes inserted among the records move those after them from where their
// entries say: the scan finds them there. Between two records, where no
// entry is missing, they are bytes that hold no record and the source comes
// back byte for byte, though not said to be whole, as a gap is there;
// within a record, that record is lost, zero-filled, the rest in place.
TEST(Recovery, BytesInsertedAmongTheRecordsMoveNoneOfThem)
{
    const Bytes junk = random_bytes(10000, 41);
    for (const Source& source : sources()) {
        auto records = records_of(source.container);
        if (records.size() < 1000)
            continue;
        auto [offset, end] = records[499];
        Bytes within = with_chunks_lost(source.bytes, source.container, offset, end);
        struct Case {
            const char* what;
            std::uint64_t at;
            bool zero_table;
            const Bytes& expected;
        } cases[] = {
            {"between records", offset, false, source.bytes},
            {"between records, the table zeroed", offset, true, source.bytes},
            {"within a record", offset + 40, false, within},
            {"within a record, the table zeroed", offset + 40, true, within},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(source.what) + ", " + c.what);
            Bytes container = inserted(source.container, c.at, junk);
            if (c.zero_table)
                fill(container, kTableOffset, table_end(container), Bytes(table_end(container)));
            Recovered recovered = recover(container);
            EXPECT_TRUE(recovered.output == c.expected);
            EXPECT_FALSE(recovered.plan.whole);
            PlanPiece gap = first_gap(recovered.plan);
            EXPECT_EQ(gap.count, &c.expected == &source.bytes ? 0u : 1u);
            EXPECT_TRUE(recover(container, 4).output == c.expected);
        }
    }
}

// What the scan does in vain is bounded by the container's size, however
// little of it each offset tried takes: streams that each inflate a whole
// block and then fail their check, and streams that fail at once, 9 and 27
// bytes apart. The scan stops well before the end of such a file, and says
// so.
TEST(Recovery, TheScansWorkInVainIsBounded)
{
    Bytes long_stream = deflated(Bytes(kChunkSize), 9);
    std::fill(long_stream.end() - 4, long_stream.end(), 0);  // its Adler-32 wrong
    const Bytes fails_at_once = {0x78, 0x9c, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    for (const Bytes& stream : {long_stream, fails_at_once}) {
        Bytes candidate = framed(stream);
        SCOPED_TRACE(std::to_string(candidate.size()) + "-byte records");
        Bytes container(kTableOffset + 2 * kEntrySize);
        set_count(container, 2);
        while (container.size() < (1u << 20))
            container.insert(container.end(), candidate.begin(), candidate.end());
        // A record after them is not looked at; nor is the container said
        // to end where the scan stopped.
        Bytes last = framed(deflated(text_bytes(1000, 43), 9));
        container.insert(container.end(), last.begin(), last.end());
        RecoveryPlan plan = plan_recovery(memory_source(container), 1);
        EXPECT_EQ(plan.error, 0);
        EXPECT_TRUE(plan.scan_stopped);
        EXPECT_EQ(plan.from_table + plan.from_chain + plan.from_scan, 0u);
        for (const PlanPiece& piece : plan.pieces)
            EXPECT_FALSE(piece.at_end);
    }
}

} // namespace

namespace {

void damage_stream(Bytes& container, std::uint32_t entry, std::uint64_t into)
{
    container[entry_of(container, entry) + into] ^= 0x55;
}

// Two faults at once: what is written is never said to be the whole source
// where it is not, and where the entries still tell where each record
// belongs, each stays there.
TEST(Recovery, TwoFaultsAtOnce)
{
    // Letters in no order: each record's stream begins with its codes, so
    // that one damaged near its start inflates next to nothing.
    Bytes source(30 * kChunkSize + 100);
    std::mt19937 letters(44);
    for (std::uint8_t& byte : source)
        byte = static_cast<std::uint8_t>('a' + letters() % 16);
    const Bytes intact = packed_container(source, 9);
    auto records = records_of(intact);
    const std::uint32_t count = record_count(intact);
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        Bytes expected;  // empty: any output, not whole
    } cases[] = {
        {"record 16 repeated after itself, record 19 damaged",
         [&] {
             auto [s, e] = records[15];
             Bytes c = inserted(intact, e, Bytes(intact.begin() + static_cast<std::ptrdiff_t>(s),
                                                 intact.begin() + static_cast<std::ptrdiff_t>(e)));
             c[records[18].first + (e - s) + 300] ^= 0x55;
             return c;
         },
         {}},
        // A shorter record, the last, in the middle: not as pack writes.
        {"the last record moved to after the first",
         [&] {
             auto [last, end] = records.back();
             Bytes moved(intact.begin(), intact.begin() + static_cast<std::ptrdiff_t>(last));
             Bytes tail(intact.begin() + static_cast<std::ptrdiff_t>(last), intact.end());
             moved.insert(moved.begin() + static_cast<std::ptrdiff_t>(records[0].second),
                          tail.begin(), tail.end());
             return moved;
         },
         {}},
        {"record_count one short, record 1 damaged",
         [&] {
             Bytes c = intact;
             set_count(c, count - 1);
             damage_stream(c, 1, 100);
             return c;
         },
         {}},
        {"record_count one short, the last record damaged near its start",
         [&] {
             Bytes c = intact;
             set_count(c, count - 1);
             damage_stream(c, count - 1, 30);
             return c;
         },
         {}},
        {"record 10 damaged, entries 10 and 11 swapped, entry 20 zeroed",
         [&] {
             Bytes c = intact;
             damage_stream(c, 10, 200);
             set_entry(c, 10, entry_of(intact, 11));
             set_entry(c, 11, entry_of(intact, 10));
             set_entry(c, 20, 0);
             return c;
         },
         with_chunks_lost(source, intact, records[9].first, records[9].second)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recovered recovered = recover(c.make());
        EXPECT_FALSE(recovered.plan.holds);
        EXPECT_FALSE(recovered.plan.whole);
        if (!c.expected.empty()) {
            EXPECT_TRUE(recovered.output == c.expected);
        }
    }
    // One record, record_count 1 and the record damaged: no entry reaches
    // it, and the table that reaches nothing does not hold.
    Bytes one = packed_container(Bytes(source.begin(), source.begin() + 3000), 9);
    set_count(one, 1);
    damage_stream(one, 1, 100);
    EXPECT_FALSE(recover(one).plan.holds);
}

} // namespace

namespace {

// A table that holds together is the converter's reading, but bytes after
// the table that no entry's record reaches may have been records: the
// output is then not said to be the whole source.
TEST(Recovery, BytesNoEntryReachesAreNotTheWholeSource)
{
    const Bytes intact = packed_container(random_bytes(3 * kChunkSize + 500, 46), 9);
    const std::uint32_t count = record_count(intact);
    const Bytes other = framed(deflated(text_bytes(1000, 47), 9));
    struct Case {
        const char* what;
        std::function<Bytes()> make;
    } cases[] = {
        {"record_count one short, the last record's zlib header damaged",
         [&] {
             Bytes c = intact;
             set_count(c, count - 1);
             std::uint64_t last = entry_of(c, count - 1);
             c[last + 2] = c[last + 3] = 0xff;
             return c;
         }},
        {"record 1's start overwritten by a shorter record",
         [&] {
             Bytes c = intact;
             fill(c, entry_of(c, 1), entry_of(c, 1) + other.size(), other);
             return c;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes container = c.make();
        Recovered recovered = recover(container);
        EXPECT_TRUE(recovered.plan.holds);
        EXPECT_TRUE(recovered.output == converted(container));
        EXPECT_GT(recovered.plan.unreached, 0u);
        EXPECT_FALSE(recovered.plan.whole);
    }
    EXPECT_EQ(recover(intact).plan.unreached, 0u);
    EXPECT_TRUE(recover(intact).plan.whole);
}

} // namespace

/*
 * Works out from a container's size and first bytes how much of its header and table is there, and
 * words what is missing. container_facts does the reckoning, read_container_facts feeds it from an
 * open input, and the others only read the finished facts.
 */
#include "kwiltool/container_facts.h"

#include <array>
#include <cstdio>

#include "kwil/record_reader.h"
#include "kwiltool/diagnostics.h"
#include "platform/files.h"

ContainerFacts container_facts(std::span<const std::uint8_t> header_bytes, std::uint64_t size)
{
    ContainerFacts facts{};
    facts.header = parse_header(header_bytes);
    facts.size = size;
    facts.header_read = header_bytes.size();
    facts.entries_read = entries_supplied(facts.header.record_count, size);
    facts.header_short = facts.header_read < kHeaderSize;
    // Left false when the header itself is short, so at most one of the two flags is set. A whole
    // header claiming 9 entries where 3 are held sets it, and records_held then gives 2.
    facts.table_short = !facts.header_short && facts.entries_read < facts.header.record_count;
    return facts;
}

bool read_container_facts(const Input& input, ContainerFacts* facts)
{
    std::array<std::uint8_t, kHeaderSize> header_area;
    std::size_t header_read = 0;
    // Only header_read bytes are passed on, as the rest of header_area is uninitialised.
    if (!read_at(input.file, 0, header_area.data(), header_area.size(), &header_read))
        return report_error(input.name, "cannot read", failed_errno());
    *facts = container_facts(std::span(header_area.data(), header_read), input.size);
    return true;
}

std::size_t records_held(const ContainerFacts& facts)
{
    // The test keeps the unsigned subtraction from wrapping when no entry is held.
    return facts.entries_read > 1 ? facts.entries_read - 1 : 0;
}

bool header_and_table_whole(const ContainerFacts& facts)
{
    return !facts.header_short && !facts.table_short;
}

std::string header_fault(const ContainerFacts& facts)
{
    char words[80];
    std::snprintf(words, sizeof words, "outside limits: cut short at %zu of %zu bytes",
                  facts.header_read, kHeaderSize);
    return words;
}

std::string table_fault(const ContainerFacts& facts)
{
    char words[80];
    std::snprintf(words, sizeof words, "outside limits: the file holds %zu of %lu entries",
                  facts.entries_read, static_cast<unsigned long>(facts.header.record_count));
    return words;
}

const char* cut_short_words(const ContainerFacts& facts)
{
    if (facts.header_short)
        return "header cut short";
    return facts.table_short ? "table cut short" : "";
}

// What a container's header and table say before its records are read, and
// how check, list and unpack word a header or table cut short: one
// reckoning, one wording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "kwil/container_format.h"
#include "kwiltool/input.h"

struct ContainerFacts {
    ContainerHeader header;
    std::uint64_t size;        // the container's bytes
    std::size_t header_read;   // of the header's bytes, those the file holds
    std::size_t entries_read;  // whole entries the file holds, entry 0 among them
    bool header_short;
    bool table_short;          // the header is whole, the table is not
};

// The facts of a container of size bytes whose first bytes, up to a
// header's worth, are header_bytes.
ContainerFacts container_facts(std::span<const std::uint8_t> header_bytes, std::uint64_t size);

// Reads input's header and stores its facts in *facts. Reports a read that
// fails ("cannot read") and returns false.
bool read_container_facts(const Input& input, ContainerFacts* facts);

// The entries from 1 on that the file holds: its records.
std::size_t records_held(const ContainerFacts& facts);

// True when neither the header nor the table is cut short.
bool header_and_table_whole(const ContainerFacts& facts);

// A cut-short header or table in full, after "header: " or "table: ":
// "outside limits: cut short at 20 of 540 bytes", "outside limits: the
// file holds 3 of 9 entries".
std::string header_fault(const ContainerFacts& facts);
std::string table_fault(const ContainerFacts& facts);

// The same in short, as summaries give them: "header cut short" or "table
// cut short"; "" when both are whole.
const char* cut_short_words(const ContainerFacts& facts);

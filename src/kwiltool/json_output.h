// check's and list's --json output: one JSON object a line for each
// container (JSON Lines), in argument order, and the JSON strings in it.
// A line is written as its container is read, so that a script takes each
// as it comes and a run cut short leaves whole lines; check's records are
// written as they are taken, never held for the whole container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "kwil/record_reader.h"
#include "kwiltool/check_report.h"
#include "kwiltool/container_facts.h"
#include "kwiltool/record_verdict.h"

// bytes as a JSON string, quotes included, or null when they are not valid
// UTF-8 (by shown_piece: no overlong form, no surrogate, nothing past
// U+10FFFF, nothing cut short). Escaped: '"' and '\' after a backslash, and
// each control shown_piece finds (a byte below 0x20, 0x7f, U+0080 to
// U+009F) and each control of the text's direction as \uXXXX, so that the
// line neither ends early nor acts on a terminal it is shown on; every
// other character stays as it is.
std::string json_string(std::string_view bytes);

// The program's own words (a message) as a JSON string, escaped as
// json_string escapes them; each byte that is not part of valid UTF-8
// becomes U+FFFD, so that the words are always a string.
std::string json_words(std::string_view words);

// bytes in lowercase hexadecimal, as a JSON string: "6e6f7465".
std::string json_hex(std::string_view bytes);

// Writes the start of a container's object: its path as the user gave it
// ("path" and "path_hex") and, where facts is not null, the header's facts,
// else nulls for them. With entries (check), then opens its "entries"
// array, or gives null for it when facts is null.
void json_container_start(std::FILE* out, const char* path, const ContainerFacts* facts,
                          bool entries);

// Writes one record's object into the "entries" array, after a comma
// unless it is the first.
void json_entry(std::FILE* out, bool first, std::size_t index, std::uint32_t offset,
                const RecordRead& read, const Judgement& judgement);

// Writes the rest of the object and ends its line: after closing the
// "entries" array when entries_open, the figures of findings (nulls where
// findings is null: the container was not read whole) and "error", the
// words of what failed (null for none).
void json_container_end(std::FILE* out, const CheckFindings* findings, bool entries_open,
                        const char* error);

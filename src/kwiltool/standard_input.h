// Standard input as a file that can be read by position.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

// Copies standard input, in binary mode, to its end into a temporary file
// without a name (open_anonymous_temp), stores the number of bytes in *size
// and returns the file, positioned at its start: a container is read by
// position, and a pack needs the source's size before it starts. Returns
// null, having reported which side failed (standard input that cannot be
// read, or the temporary directory where the copy cannot be made or
// written), and leaves no file.
std::FILE* spool_standard_input(std::uint64_t* size);

// Whether standard input may be read as one of containers, the operands of
// a run that reads containers: not when "-" names it and it is a terminal,
// where a run would wait for what no person types; gzip refuses compressed
// data there too. Judged for the whole run before anything is written;
// reports it once and returns false.
bool standard_input_allowed(std::span<char*> containers);

// Standard input as a file that can be read by position.
#pragma once

#include <cstdint>
#include <cstdio>

// Copies standard input, in binary mode, to its end into a temporary file
// without a name (open_anonymous_temp), stores the number of bytes in *size
// and returns the file, positioned at its start: a container is read by
// position, and a pack needs the source's size before it starts. Returns
// null, having reported which side failed (standard input that cannot be
// read, or the temporary directory where the copy cannot be made or
// written), and leaves no file.
std::FILE* spool_standard_input(std::uint64_t* size);

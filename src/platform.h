// The few things the converter needs from the operating system beyond
// standard C I/O. One implementation per platform, chosen by the build.
#pragma once

#include <cstdint>
#include <cstdio>

// Sets the process up once at start: a write to a closed pipe or past a
// file-size limit fails as a write instead of ending the process.
void prepare_process();

// Opens path for reading in binary mode. Returns null when it cannot be
// opened or names a directory. Otherwise stores the file's size in *size
// (0 when the file is not a regular file).
std::FILE* open_container(const char* path, std::uint64_t* size);

// Opens name, relative to the current directory, for writing in binary
// mode: creates it when missing, empties it when present. Returns null, and
// leaves any existing file as it was, when the name's last component or any
// directory on its way is a link, when it exists as anything but a regular
// file, when it is the same file as container, or when it cannot be created.
// Creates no directories.
std::FILE* open_output(const char* name, std::FILE* container);

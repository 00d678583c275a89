// The conversion run: one KWIL container in, the source file it holds out.
#pragma once

#include <cstdio>

// Converts the container at container_path into the file named in its
// header, created in the current directory, and prints the run's lines to
// standard output. Returns in every case; failures are reported only as
// lines.
void convert_container(const char* container_path);

// The same run, printing its lines to out instead.
void convert_container_to(const char* container_path, std::FILE* out);

// Building a container from a source: the source packed in segments, on one
// thread or many, into records written as they are made, and the header and
// the table, which need every record's size. A source of known size has a
// known record count, so its records can go straight into the container
// after room for the table, which is written last, in place; a container
// that cannot be written in place gets its records through a spool. The
// same source, level and fields give the same bytes whatever the number of
// threads and either way. Everything here reads and writes only the
// streams it is handed: it opens nothing, reports nothing and flushes
// nothing but the records' stream before reading it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

// What stopped a build, each failure on its own side, for the caller to
// word: the source, the stream the records went to, or the container.
enum class BuildFailure {
    none,
    read,       // the source could not be read
    compress,   // zlib failed, or memory was lacking
    too_large,  // a record would start at 2 GiB or beyond
    records,    // the records' stream could not be written or read back
    container,  // the container could not be written
    field,      // the name or the note is longer than its field holds
    changed,    // the source gave more or fewer records than its size does
};

struct BuildResult {
    BuildFailure failure;
    int error;  // the errno value, or for compress the zlib result
};

// A pack's records: its source, where they go, how they are packed and who
// hears how far it has come.
struct RecordBuild {
    // Read to its end from its start, where it stands: on many threads by
    // position, so a stream of a file's descriptor.
    std::FILE* source;
    std::uint64_t source_size;  // as found before reading; the source may change
    // The records' stream, which they are appended to end to end from where
    // it stands: a spool that append_records reads back, or the container
    // itself, past room its caller left for the header and table.
    std::FILE* records;
    int level;         // zlib level, 0 to 9
    unsigned threads;  // at least 1; the records are the same whatever it is
    // Null, or container_build_work_size() bytes of the caller's kept for
    // many builds one at a time, so that its megabytes are reserved once.
    void* work;
    // Called on the calling thread each time records are appended, with the
    // source bytes they hold so far; may be null.
    void (*progress)(void* context, std::uint64_t source_done);
    void* progress_context;
};

// The size, in bytes, of RecordBuild::work when it is not null.
std::size_t container_build_work_size();

// Packs build's source into records appended to build.records, storing
// each record's size in sizes, which must be empty. Stops as soon as the
// container can no longer keep every record below 2^31, or at the first
// failure.
BuildResult build_records(const RecordBuild& build, std::vector<std::uint16_t>& sizes);

// Writes the header, with name and note, and the table for records of
// sizes, to container where it stands: first before records appended from a
// spool, or last, at the start of a container the records were written to.
// Refuses (field, nothing written) a name or note longer than its field.
BuildResult write_header_and_table(std::FILE* container, std::string_view name,
                                   std::string_view note, const std::vector<std::uint16_t>& sizes);

// Appends the first records_bytes bytes of spool, flushed and read from its
// start, to container, through copy or within the kernel.
BuildResult append_records(std::FILE* spool, std::FILE* container, std::uint64_t records_bytes,
                           std::span<char> copy);

// The bytes of the records of sizes, and of the whole container they make.
std::uint64_t records_bytes(const std::vector<std::uint16_t>& sizes);
std::uint64_t container_bytes(const std::vector<std::uint16_t>& sizes);

// A whole container through a spool: build's records appended to
// build.records, which must be empty and readable once written, then the
// header with name and note, the table and the records appended to
// container. Refuses (field) a name or note too long before reading the
// source.
BuildResult build_container(const RecordBuild& build, std::FILE* container,
                            std::string_view name, std::string_view note);

// A whole container in place, on container, which must be empty and
// seekable: build's records after room for the header and the table of a
// source of build.source_size bytes (build.records must be container),
// then the header, with name and note, and the table written in the room,
// each record's size stored in sizes, which must be empty.
// The first records are held in memory, so that the room is rewritten only
// with enough records after it for any file system to take the rewrite; a
// container whose records stay fewer is written front to back, its table
// for the records there are. Refuses (field) a name or note too long before
// reading the source, and (changed) a source that gave more records than
// that, other than chunk_count(source_size): its table would not fit the
// room. A failure to write the records is the container's.
BuildResult build_container_in_place(const RecordBuild& build, std::FILE* container,
                                     std::string_view name, std::string_view note,
                                     std::vector<std::uint16_t>& sizes);

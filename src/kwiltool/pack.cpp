#include "kwiltool/pack.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kwil/container_builder.h"
#include "kwil/container_writer.h"
#include "kwil/name_rules.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/escaped_text.h"
#include "kwiltool/progress.h"
#include "kwiltool/publish.h"
#include "kwiltool/input.h"
#include "kwiltool/standard_output.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/writing.h"

namespace {

// Stream buffers for the source, the spool and the container: large, so
// that reading and writing take few system calls (stdio's default of 4 KiB
// has a pack spend a tenth of its time in the kernel).
constexpr std::size_t kStreamBuffer = 256 * 1024;

// On the heap, with the copy's buffer: together far more than a small
// stack holds.
struct StreamBuffers {
    std::array<char, kStreamBuffer> source, spool, container;
    std::array<char, 64 * 1024> copy;
};

// Reports result's failure, or with changed the source's changing as it
// was read, naming the source or the output, and returns false; true when
// there was none. Records written elsewhere than the container went to
// the spool, in the temporary directory.
bool report_result(BuildResult result, bool changed, const char* source_path,
                   const char* container_path)
{
    if (changed)
        return report(source_path, "changed as it was read: no container written");
    switch (result.failure) {
    case BuildFailure::none:
        return true;
    case BuildFailure::read:
        return report_error(source_path, "cannot read", result.error);
    case BuildFailure::compress:
        return report(source_path, "cannot compress: %s", zError(result.error));
    case BuildFailure::too_large:
        return report(source_path,
                      "too large for a container: records must start below 2 GiB");
    case BuildFailure::field:
        // Refused before packing, in words of their own: a long note or
        // --name on the command line, a long base name by pack_file.
        return report(source_path, "stored name or note is longer than its field");
    case BuildFailure::container:
        return report_error(container_path, "cannot write", result.error);
    case BuildFailure::records:
        return report_temporary_error(result.error);
    case BuildFailure::changed:
        // The file's size and time are as they were: its size is not what
        // it holds, as for the system's pseudo-files. Standard input's copy
        // has the size it holds.
        return report(source_path, "holds more or less than its size says: no container "
                                   "written (pack it from standard input, with --name)");
    }
    return false;
}

// The source's base name with .kwl appended: two sources of one directory
// never share a container, whatever their extensions.
std::string default_output(const char* source)
{
    return std::string(base_name(source)) + ".kwl";
}

// The last component of a directory given to -r, its separators at the end
// dropped: the tree's own name below -C. "" for ".", ".." and a root, whose
// files go straight below -C.
std::string tree_name(const char* tree)
{
    std::string path = tree;
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    std::string name = base_name(path.c_str());
    if (name == "." || name == ".." || name == "/" || name == "\\")
        return "";
    return name;
}

// Where request's container goes: name alone, a path as the user gave it,
// or name below dir, found without following a link there.
struct ContainerPlace {
    std::string dir;
    bool below;       // name is found below dir
    std::string name;
    bool make;        // the directories on name's way are made
    bool beside;      // name is found in the directory the source was found in
};

ContainerPlace container_place(const PackRequest& request, const std::string& stored)
{
    const char* source = names_standard_input(request.source) ? stored.c_str() : request.source;
    if (request.output != nullptr)
        return {"", false, path_below(request.dir, request.output), false, false};
    if (request.below == nullptr && request.dir == nullptr)
        return {"", false, default_output(source), false, false};
    if (request.below == nullptr)
        return {request.dir, true, default_output(source), false, false};
    // Beside the file the walk found, in the directory it holds.
    if (request.dir == nullptr)
        return {request.tree, false, default_output(request.source_name), false, true};
    // Spelled as the walk spells the path below the tree.
    std::string name = tree_name(request.tree);
    std::string separator(1, path_separator_of(request.tree));
    return {request.dir, true, (name.empty() ? "" : name + separator) + request.below + ".kwl",
            true, false};
}

// Opens request's source: standard input's copy, the file the walk found
// in the directory it holds, never through a link, or the path given.
// Reports a failure and returns false.
bool open_source(const PackRequest& request, Input* source)
{
    OpenWords words{"cannot read", "is a directory (use -r)"};
    if (request.source_dir != nullptr)
        return open_input_in(request.source_dir, request.source_name, request.source, words,
                             source);
    return open_input(request.source, words, source);
}

// A pack under way: what pack_file has found and opened so far.
struct Pack {
    const PackRequest* request;
    bool from_stdin;
    const char* source_path;  // the source as messages name it
    std::string name;         // the stored name
    std::string shown_name;   // and as messages show it
    ContainerPlace place;
    std::string container_path;  // the container as messages name it
    Input source;                // its side is what no output may be
    FileStamp before;            // the source before a byte was read
    std::unique_ptr<StreamBuffers> buffers;  // the streams' buffers, until the run ends
    std::unique_ptr<Output> output;          // a place is large for a small stack
};

// Refuses, with its message, what the request alone shows cannot be packed.
bool judge_request(const Pack& pack)
{
    const PackRequest& request = *pack.request;
    if (pack.from_stdin && request.name == nullptr)
        return report(nullptr, "'-' as SOURCE needs --name");
    if (request.to_stdout && is_terminal(stdout))
        return report(nullptr,
                      "a container is not written to a terminal; redirect standard output");
    // The command line has judged --name and --note: what is left is a
    // source's own base name, which --name can replace (a file found by
    // -r, or one of several SOURCEs, only when packed alone).
    bool alone = request.below == nullptr && !request.among_others;
    const char* hint = alone ? "(name it with --name)" : "(pack it alone, naming it with --name)";
    if (!header_fields_fit(pack.name, ""))
        return report(pack.source_path, "stored name '%s' is longer than %zu bytes %s",
                      pack.shown_name.c_str(), kMaxStoredName, hint);
    if (stored_name_refused(pack.name))
        return report(pack.source_path, "stored name '%s' would be refused by kwil2file: %s",
                      pack.shown_name.c_str(),
                      stored_name_refusal(pack.name, NameBase::current_directory));
    return true;
}

// The container as messages name it.
std::string container_path_of(const PackRequest& request, const ContainerPlace& place)
{
    if (request.to_stdout)
        return "standard output";
    if (place.beside)
        return std::string(request.source) + ".kwl";
    return place.below ? path_below(place.dir.c_str(), place.name.c_str()) : place.name;
}

// Whether the container's path tells its source, so that a message about
// the container need not name the source too: the run packs that source
// alone (-o, -c, standard input), or the path ends in the source's as
// given with .kwl appended (notes.txt.kwl, out/docs/a.txt.kwl), where
// d1/x and d2/x both give x.kwl.
bool container_tells_source(const PackRequest& request, const std::string& container_path)
{
    if (request.output != nullptr || request.to_stdout || names_standard_input(request.source))
        return true;
    std::string own = std::string(request.source) + ".kwl";
    if (container_path.size() < own.size() ||
        container_path.compare(container_path.size() - own.size(), own.size(), own) != 0)
        return false;
    std::size_t before = container_path.size() - own.size();
    char separator = before > 0 ? container_path[before - 1] : '/';
    return separator == '/' || (separator == '\\' && path_style() == PathStyle::windows);
}

// Opens pack's source and takes what no output may be and how the source
// stands. Reports a failure and returns false, the source closed.
bool open_pack_source(Pack& pack)
{
    const PackRequest& request = *pack.request;
    if (!open_source(request, &pack.source))
        return false;
    if (request.to_stdout && !apart_from_standard_output(pack.source, "the source file")) {
        std::fclose(pack.source.file);
        return false;
    }
    // The source as it was before a byte was read, to tell at the end
    // whether it changed meanwhile (standard input's copy is the program's
    // own).
    if (!pack.from_stdin && !stamp_of(pack.source.file, &pack.before)) {
        int error = failed_errno();
        std::fclose(pack.source.file);
        return report_error(pack.source_path, "cannot read", error);
    }
    return true;
}

// Chooses output, where pack's container goes, and refuses a stored name
// that is the container's own and a source too large for any container.
// Reports a failure and returns false, the source closed and the place let
// go.
bool choose_container(const Pack& pack, Output& output)
{
    const PackRequest& request = *pack.request;
    const ContainerPlace& place = pack.place;
    const char* container_path = pack.container_path.c_str();
    // Where the container's path tells its source, its messages name the
    // source only when another source gave the run that container.
    RunInputs inputs{&pack.source.side, "the source file", request.run, "a source of this run",
                     pack.source_path, container_tells_source(request, pack.container_path)};
    // -o takes no -r: a file found there is packed alone to be named.
    bool alone = request.below == nullptr && !request.among_others;
    const char* hint = request.output != nullptr ? nullptr
                       : alone ? "(name the container with -o)"
                               : "(pack it alone, naming the container with -o)";
    DirectoryMaker maker = directory_teller(pack.source_path, request.verbose);
    bool chosen =
        request.to_stdout ||
        (place.beside ? choose_output_in(request.source_dir, place.name.c_str(),
                                         container_path, request.force, inputs, &output, hint)
         : place.below ? choose_output_below(place.dir.c_str(), place.name.c_str(),
                                             request.force, inputs, &output,
                                             place.make ? &maker : nullptr, hint)
                       : choose_output(container_path, request.force, inputs, &output, hint));
    if (!chosen) {
        std::fclose(pack.source.file);
        return false;
    }
    // kwil2file run beside the container would find its own output to be
    // the container, however the card spells the name: the source's own
    // name and -o's (the command line has refused such a --name).
    bool own_name =
        !request.to_stdout && same_name_on_disk(pack.name, base_name(container_path));
    if (!own_name && container_can_hold({0, 0, 0}, pack.source.size, record_bounds(request.level)))
        return true;
    if (own_name)
        report(pack.source_path,
               "stored name '%s' is the container's own name: kwil2file beside it could "
               "never write it",
               pack.shown_name.c_str());
    else
        report_result({BuildFailure::too_large, 0}, false, pack.source_path, container_path);
    release_place(output.place);
    std::fclose(pack.source.file);
    return false;
}

// The container's stream: standard output, written as it is assembled with
// nothing to move, or output's temporary file, buffered in buffers. Null
// when the temporary file cannot be made (reported, output abandoned).
std::FILE* open_container(const PackRequest& request, Output& output, StreamBuffers& buffers)
{
    if (request.to_stdout) {
        set_binary_mode(stdout);
        return stdout;
    }
    std::FILE* container = output_begin(output);
    if (container != nullptr)
        std::setvbuf(container, buffers.container.data(), _IOFBF, kStreamBuffer);
    return container;
}

// The builder's word on how far it has come, drawn on the progress line.
void show_progress(void* context, std::uint64_t source_done)
{
    progress_update(*static_cast<Progress*>(context), source_done);
}

// Closes pack's source and tells whether it changed since it was opened,
// as far as its size and time of change show, when the pack got to its end
// (result none, or a record count other than the size gives); a look that
// fails sets *result. Standard input's copy is the program's own: it never
// changes.
bool close_source(const Pack& pack, BuildResult* result)
{
    bool to_end = result->failure == BuildFailure::none ||
                  result->failure == BuildFailure::changed;
    FileStamp after{};
    bool look = to_end && !pack.from_stdin;
    bool looked = look && stamp_of(pack.source.file, &after);
    if (look && !looked)
        *result = {BuildFailure::read, failed_errno()};
    std::fclose(pack.source.file);
    return looked && (after.size != pack.before.size || after.seconds != pack.before.seconds ||
                      after.nanoseconds != pack.before.nanoseconds);
}

// Packs pack's source into container and closes the source: the records
// straight into the container after room for the table, written last in
// place, or with a spool (not null) into the spool, and only once the
// source is found unchanged (*changed false) the header, table and records
// read back through copy onto the container.
BuildResult build_pack(const Pack& pack, std::FILE* spool, std::FILE* container,
                       std::span<char> copy, std::vector<std::uint16_t>& sizes, bool* changed)
{
    const PackRequest& request = *pack.request;
    Progress progress = progress_start(pack.container_path.c_str(), pack.source.size, true);
    RecordBuild build{pack.source.file, pack.source.size, spool != nullptr ? spool : container,
                      request.level, request.threads, nullptr, show_progress, &progress};
    BuildResult result =
        spool != nullptr ? build_records(build, sizes)
                         : build_container_in_place(build, container, pack.name, request.note,
                                                    sizes);
    progress_end(progress);  // it writes to standard error: after errno was taken
    *changed = close_source(pack, &result);
    if (*changed)
        result = {BuildFailure::none, 0};
    if (spool != nullptr && result.failure == BuildFailure::none && !*changed)
        result = write_header_and_table(container, pack.name, request.note, sizes);
    if (spool != nullptr && result.failure == BuildFailure::none && !*changed)
        result = append_records(spool, container, records_bytes(sizes), copy);
    return result;
}

// Writes pack's container. A file gets its records in place. Standard
// output, which may be a pipe, gets nothing before the source is read
// whole and found unchanged: the records are spooled until then, in a file
// of the system's temporary directory that has no name, so that nothing
// can replace it and it needs no removal. Closes the source; reports a
// failure, output abandoned, and returns false.
bool write_container(const Pack& pack, Output& output, StreamBuffers& buffers,
                     std::vector<std::uint16_t>& sizes)
{
    const PackRequest& request = *pack.request;
    BuildResult result{BuildFailure::none, 0};
    bool changed = false;
    std::FILE* spool = request.to_stdout ? open_anonymous_temp() : nullptr;
    if (request.to_stdout && spool == nullptr) {
        result = {BuildFailure::records, failed_errno()};
        std::fclose(pack.source.file);
    } else if (std::FILE* container = open_container(request, output, buffers)) {
        if (spool != nullptr)
            std::setvbuf(spool, buffers.spool.data(), _IOFBF, kStreamBuffer);
        result = build_pack(pack, spool, container, buffers.copy, sizes, &changed);
        if (spool != nullptr)
            std::fclose(spool);  // read back already, or the pack failed: nothing to lose
    } else {
        // Only a file can fail to open: open_container has reported it.
        std::fclose(pack.source.file);
        return false;
    }
    // Standard output is closed by the caller, once every source is done.
    if (request.to_stdout && result.failure == BuildFailure::none && !changed &&
        std::fflush(stdout) != 0)
        result = {BuildFailure::container, failed_errno()};
    if (report_result(result, changed, pack.source_path, pack.container_path.c_str()))
        return true;
    if (!request.to_stdout)
        output_abandon(output);
    return false;
}

// Puts the written container in place, with the source's permission bits
// (standard input's: a new file's), as one of the run's outputs, and tells
// its sizes with -v.
bool publish_container(const Pack& pack, Output& output, const std::vector<std::uint16_t>& sizes)
{
    const PackRequest& request = *pack.request;
    const char* container_path = pack.container_path.c_str();
    // The container may be read by whoever may read its source, no one else.
    std::uint32_t mode = pack.from_stdin ? new_file_mode() : pack.source.side.facts.mode & 0777;
    if (!request.to_stdout && request.run != nullptr)
        reserve_run_output(*request.run, container_path, pack.source_path);
    if (!request.to_stdout && !output_commit(output, request.force, mode))
        return false;
    if (!request.to_stdout && request.run != nullptr)
        add_run_output(*request.run);
    if (request.verbose)
        tell_sizes(pack.source_path, container_path, pack.source.size, container_bytes(sizes),
                   true);
    return true;
}

} // namespace

bool pack_file(const PackRequest& request)
{
    Pack pack{};
    pack.request = &request;
    pack.from_stdin = names_standard_input(request.source);
    pack.source_path = input_name(request.source);
    pack.name = request.name != nullptr ? request.name : base_name(request.source);
    pack.shown_name = escape_path(pack.name);
    if (!judge_request(pack))
        return false;
    pack.place = container_place(request, pack.name);
    pack.container_path = container_path_of(request, pack.place);
    if (!open_pack_source(pack))
        return false;
    pack.buffers = std::make_unique<StreamBuffers>();
    std::setvbuf(pack.source.file, pack.buffers->source.data(), _IOFBF, kStreamBuffer);
    // Held by the pack, as the buffers are, so that what a run ended by a
    // signal still holds is found as held.
    pack.output = std::make_unique<Output>();
    Output& output = *pack.output;
    std::vector<std::uint16_t> sizes;
    return choose_container(pack, output) && write_container(pack, output, *pack.buffers, sizes) &&
           publish_container(pack, output, sizes);
}

#include "kwiltool/commands.h"

#include <cstdio>
#include <string>

#include "kwiltool/check.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/escaped_text.h"
#include "kwiltool/input.h"
#include "kwiltool/pack.h"
#include "kwiltool/publish.h"
#include "kwiltool/recover.h"
#include "kwiltool/run_files.h"
#include "kwiltool/source_tree.h"
#include "kwiltool/standard_input.h"
#include "kwiltool/standard_output.h"
#include "kwiltool/unpack.h"
#include "kwiltool/wildcards.h"
#include "platform/directories.h"
#include "platform/process.h"

namespace {

// The status of a run of which failed of operands failed: with several, a
// line counts the failures; standard output, when the run wrote to it, is
// closed, and a failure of the close reported (the commands report the
// failed writes they meet).
int end_of_run(int failed, int operands, const char* noun, bool wrote_stdout)
{
    int status = failed > 0 ? kFailure : 0;
    if (failed > 0 && operands > 1)
        report(nullptr, "%d of %d %s failed", failed, operands, noun);
    return wrote_stdout ? close_standard_output(status, true) : status;
}

int count_of(std::span<char*> operands)
{
    return static_cast<int>(operands.size());
}

// True when path names a directory (or a link to one), the user's own.
bool names_directory(const char* path)
{
    Directory* dir = open_directory(path);
    close_directory(dir);
    return dir != nullptr;
}

// A pack run's count of sources and of those that failed; a directory
// that -r cannot read counts as a source that failed.
struct PackRun {
    PackRequest* request;
    int sources;
    int failed;
};

// pack -r of the directory tree: every regular file below it, each as a
// SOURCE of its own.
void pack_tree(PackRun& packing, const char* tree)
{
    TreeVisitor visitor{
        [](void* context, const Directory* dir, const char* name, const std::string& path,
           const std::string& below) {
            auto* run = static_cast<PackRun*>(context);
            PackRequest& request = *run->request;
            request.source = path.c_str();
            request.below = below.c_str();
            request.source_dir = dir;
            request.source_name = name;
            ++run->sources;
            if (!pack_file(request))
                ++run->failed;
            request.below = nullptr;
            request.source_dir = nullptr;
            request.source_name = nullptr;
        },
        [](void* context, const std::string& path, const char* why) {
            if (static_cast<PackRun*>(context)->request->verbose)
                tell("%s: %s: not packed", escape_path(path).c_str(), why);
        },
        [](void* context, const std::string& path, int error) {
            auto* run = static_cast<PackRun*>(context);
            ++run->sources;
            ++run->failed;
            report_error(path.c_str(), "cannot read", error);
        },
        &packing};
    packing.request->tree = tree;
    walk_source_tree(tree, visitor);
    packing.request->tree = nullptr;
}

} // namespace

int run_pack(const CommandLine& line)
{
    PackRequest request = line.pack;
    request.among_others = line.operands.size() > 1;
    if (request.dir != nullptr && !output_directory_allowed(request.dir))
        return kFailure;
    RunFiles run;
    request.run = &run;
    for (const char* source : line.operands)
        add_run_input(run, source);
    PackRun packing{&request, 0, 0};
    for (const char* source : line.operands) {
        request.source = source;
        if (reported_unmatched(line, source)) {
            ++packing.sources;
            ++packing.failed;
            continue;
        }
        if (line.recursive && !names_standard_input(source) && names_directory(source)) {
            pack_tree(packing, source);
            continue;
        }
        ++packing.sources;
        if (!pack_file(request))
            ++packing.failed;
    }
    return end_of_run(packing.failed, packing.sources, "sources", request.to_stdout);
}

namespace {

// Whether a run that writes the files its containers give may begin: its
// output directory, standard input and standard output judged before
// anything is read, every container added to run.
bool containers_run_allowed(const CommandLine& line, const char* dir, bool to_stdout,
                            RunFiles& run)
{
    if (dir != nullptr && !output_directory_allowed(dir))
        return false;
    if (!standard_input_allowed(line.operands))
        return false;
    if (to_stdout)
        set_binary_mode(stdout);
    for (const char* container : line.operands)
        add_run_input(run, container);
    return !to_stdout || standard_output_allowed(run);
}

} // namespace

namespace {

// Runs each (unpack's or recover's) over the CONTAINERs of line, as request
// (an UnpackRequest or a RecoverRequest) asks, every file the run writes
// kept in one RunFiles.
template <typename Request>
int run_containers(const CommandLine& line, Request request,
                   bool (*each)(const char* container, const Request& request))
{
    RunFiles run;
    request.run = &run;
    if (!containers_run_allowed(line, request.dir, request.to_stdout, run))
        return kFailure;
    int failed = 0;
    for (const char* container : line.operands)
        if (reported_unmatched(line, container) || !each(container, request))
            ++failed;
    return end_of_run(failed, count_of(line.operands), "containers", request.to_stdout);
}

} // namespace

int run_unpack(const CommandLine& line)
{
    return run_containers(line, line.unpack, unpack_container);
}

int run_recover(const CommandLine& line)
{
    return run_containers(line, line.recover, recover_container);
}

int run_check(const CommandLine& line)
{
    if (!standard_input_allowed(line.operands) || !standard_output_allowed(line.operands))
        return kFailure;
    ReportForm form = line.json ? (line.quiet ? ReportForm::json_summary : ReportForm::json)
                                : (line.quiet ? ReportForm::summary : ReportForm::full);
    int containers = count_of(line.operands), not_ok = 0;
    for (int i = 0; i < containers; ++i) {
        // A blank line between two full reports, as between two files' lines.
        if (i > 0 && form == ReportForm::full)
            emit(stdout, "\n");
        const char* container = line.operands[static_cast<std::size_t>(i)];
        if (reported_unmatched(line, container) || !check_container(container, stdout, form))
            ++not_ok;
    }
    // In JSON every line is a container's: a script counts them itself.
    if (containers > 1 && !line.json)
        emit(stdout, "total: %d containers: %d ok, %d not ok\n", containers,
             containers - not_ok, not_ok);
    return close_standard_output(not_ok == 0 ? 0 : kFailure);
}

#include "kwiltool/recover.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kwil/name_rules.h"
#include "kwil/recovery.h"
#include "kwil/recovery_output.h"
#include "kwiltool/container_facts.h"
#include "kwiltool/container_output.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/escaped_text.h"
#include "kwiltool/input.h"
#include "kwiltool/recover_report.h"
#include "kwiltool/standard_output.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// The name recover writes below the output directory, and why that one.
struct ChosenName {
    std::string name;  // empty: there is none to write
    std::string why;
    bool guessed;      // not the container's own
};

// --name when given; else the stored name when the name rule takes it;
// else the container's base name without .kwl, standard input having none.
ChosenName chosen_name(const RecoverRequest& request, const Input& container,
                       const char* stored)
{
    if (request.name != nullptr)
        return {request.name, "as --name gives it", false};
    if (!stored_name_refused(stored))
        return {stored, "as stored", false};
    std::string why = "the container's own without .kwl: the stored name '" +
                      escape_text(stored).text + "' is refused";
    if (container.from_stdin)
        return {"", why, true};
    std::string base = base_name(container.name);
    constexpr std::string_view kSuffix = ".kwl";
    // In any letter case, as a card's names come.
    if (base.size() > kSuffix.size() &&
        equal_ignoring_ascii_case(std::string_view(base).substr(base.size() - kSuffix.size()), kSuffix))
        base.resize(base.size() - kSuffix.size());
    return {base, why, true};
}

// The name below the output directory is said to be stored only where it
// is.
ContainerOutputWanted wanted_of(const RecoverRequest& request, const ChosenName& name)
{
    const char* words = request.name != nullptr || name.guessed ? "name" : "stored name";
    return {request.dir,   request.output,  request.to_stdout,
            request.force, request.verbose, request.run, words};
}

// A writing of a plan to its output: where it went, and how it ended.
struct Written {
    std::FILE* to;  // null: the output could not be begun (reported)
    RecoveryWritten ended;
    int error;      // the errno value of a failure
};

// Begins the output as wanted (name below the output directory when
// neither -o nor -c) and writes plan to it.
Written write_plan(const Input& container, RecoveryPlan& plan, const char* name,
                   const ContainerOutputWanted& wanted, Output& output, std::vector<char>& buffer)
{
    Written written{begin_container_output(container, name, wanted, output, buffer),
                    {Outcome::converted, false, false}, 0};
    if (written.to == nullptr)
        return written;
    errno = 0;
    written.ended = write_recovery(file_source(container.file, container.size), plan, written.to,
                                   processor_count());
    written.error = failed_errno();
    return written;
}

// Writes what plan makes of container to the output the request chose;
// where a chain the plan only walked proves not intact, the output is
// abandoned, the plan made again, verified, and written anew. Reports the
// plan once written, and what was written once it stands. Returns whether
// it stands.
bool write_recovered(const Input& container, RecoveryPlan& plan, const ChosenName& name,
                     const RecoverRequest& request)
{
    const char* what = container.name;
    auto output_storage = std::make_unique<Output>();  // a place is large for a small stack
    Output& output = *output_storage;
    std::vector<char> buffer;
    ContainerOutputWanted wanted = wanted_of(request, name);
    Written written = write_plan(container, plan, name.name.c_str(), wanted, output, buffer);
    if (written.to != nullptr && written.ended.unverified) {
        output_abandon(output);
        plan = plan_recovery(file_source(container.file, container.size), processor_count());
        if (plan.error != 0)
            return report_error(what, "cannot read", plan.error);
        written = write_plan(container, plan, name.name.c_str(), wanted, output, buffer);
    }
    if (written.to == nullptr)
        return false;
    const char* target = request.to_stdout ? "standard output" : output.place.path;
    bool ok = written.ended.changed
                  ? report(what, "changed as it was read: not recovered")
                  : written_reported(written.ended.outcome, written.error, what, target,
                                     request.to_stdout);
    if (!request.to_stdout)
        ok = settle_container_output(ok, output, wanted, what);
    if (!ok)
        return false;
    report_plan(what, plan, container.size);
    // Where the table holds, the name is said only where it is not stored.
    bool named = !request.to_stdout && request.output == nullptr;
    if (named && (!plan.holds || name.guessed))
        report_name(what, name.name.c_str(), name.why.c_str());
    report_recovered(what, plan, target, named && name.guessed);
    if (request.verbose)
        tell_sizes(what, target, container.size, plan.output_bytes, false);
    return true;
}

// recover_container once the container is open.
bool recover_open(const Input& container, const RecoverRequest& request)
{
    const char* what = container.name;
    ContainerFacts facts;
    if (!read_container_facts(container, &facts) ||
        (request.to_stdout && !apart_from_standard_output(container, "the container itself")))
        return false;
    // Standard output cannot be written again: there every chain is
    // verified before anything is written.
    RecoveryPlan plan = plan_recovery(file_source(container.file, container.size),
                                      processor_count(), !request.to_stdout);
    if (plan.error != 0)
        return report_error(what, "cannot read", plan.error);
    if (!plan.holds && plan.from_table + plan.from_chain + plan.from_scan == 0)
        return plan.scan_stopped
                   ? report(what, "no record found before the scan's work reached its bound, "
                                  "the container's size: nothing written")
                   : report(what, "no record found: nothing written");
    ChosenName name = chosen_name(request, container, facts.header.file_name);
    bool named = !request.to_stdout && request.output == nullptr;
    if (named && name.name.empty())
        return report(what, "stored name '%s' refused, and standard input has no name of its "
                            "own (name it with --name)",
                      escape_text(facts.header.file_name).text.c_str());
    return write_recovered(container, plan, name, request) && plan.whole &&
           !(named && name.guessed);
}

} // namespace

bool recover_container(const char* path, const RecoverRequest& request)
{
    Input container;
    if (!open_input(path, {"cannot open", nullptr}, &container))
        return false;
    bool whole = recover_open(container, request);
    close_input(container);
    return whole;
}

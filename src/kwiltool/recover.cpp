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

ContainerOutputWanted wanted_of(const RecoverRequest& request)
{
    return {request.dir,   request.output,  request.to_stdout,
            request.force, request.verbose, request.run};
}

// Writes what plan makes of container to the output the request chose
// (name below the output directory when neither -o nor -c), reporting the
// plan once the output is begun and what was written once it stands.
// Returns whether it stands.
bool write_recovered(const Input& container, const RecoveryPlan& plan, const ChosenName& name,
                     const RecoverRequest& request)
{
    const char* what = container.name;
    auto output_storage = std::make_unique<Output>();  // a place is large for a small stack
    Output& output = *output_storage;
    std::vector<char> buffer;
    ContainerOutputWanted wanted = wanted_of(request);
    std::FILE* written_to =
        begin_container_output(container, name.name.c_str(), wanted, output, buffer);
    if (written_to == nullptr)
        return false;
    report_plan(what, plan);
    // Where the table holds, the name is said only where it is not stored.
    bool named = !request.to_stdout && request.output == nullptr;
    if (named && (!plan.holds || name.guessed))
        report_name(what, name.name.c_str(), name.why.c_str());
    errno = 0;
    RecoveryWritten written = write_recovery(file_source(container.file, container.size), plan,
                                             written_to, processor_count());
    int error = failed_errno();
    const char* target = request.to_stdout ? "standard output" : output.place.path;
    bool ok = written.changed ? report(what, "changed as it was read: not recovered")
                              : written_reported(written.outcome, error, what, target,
                                                 request.to_stdout);
    if (!request.to_stdout)
        ok = settle_container_output(ok, output, wanted, what);
    if (ok)
        report_recovered(what, plan, target, plan.whole && !(named && name.guessed));
    if (ok && request.verbose)
        tell_sizes(what, target, container.size, plan.output_bytes, false);
    return ok;
}

// recover_container once the container is open.
bool recover_open(const Input& container, const RecoverRequest& request)
{
    const char* what = container.name;
    ContainerFacts facts;
    if (!read_container_facts(container, &facts) ||
        (request.to_stdout && !apart_from_standard_output(container, "the container itself")))
        return false;
    RecoveryPlan plan =
        plan_recovery(file_source(container.file, container.size), processor_count());
    if (plan.error != 0)
        return report_error(what, "cannot read", plan.error);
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

#include "kwiltool/check.h"

#include <algorithm>
#include <string>

#include "kwil/name_rules.h"
#include "kwil/table_coherence.h"
#include "kwiltool/check_records.h"
#include "kwiltool/container_facts.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/input.h"
#include "kwiltool/json_output.h"
#include "kwiltool/standard_output.h"
#include "platform/process.h"

namespace {

bool is_json(ReportForm form)
{
    return form == ReportForm::json || form == ReportForm::json_summary;
}

// Where and how check_source reports a container.
struct Reporting {
    const char* name;     // as the report and messages name it: "standard input" for "-"
    const char* operand;  // as the user gave it, for JSON
    std::FILE* out;       // null: nothing but the messages
    ReportForm form;
};

// check_container's work once the container is open and its header's facts
// are read: the same report, messages and verdict for a file and for bytes
// in memory. For the verdict here the container is the open file itself
// (for standard input, standard input itself, which is the file it is, if
// it is one; null for bytes in memory, which are no file to be run on).
// The records are read on threads threads when there are enough of them.
// Stores what it found in *findings and closes nothing. A JSON object is
// left open when the records cannot be read, for the caller to end with
// what failed.
bool check_source(const Reporting& to, std::FILE* itself, const ContainerSource& container,
                  const ContainerFacts& facts, unsigned threads, CheckFindings* findings)
{
    *findings = CheckFindings{};
    findings->container = facts;
    findings->facts = true;
    findings->name_refused = stored_name_refused(facts.header.file_name);
    // Judged as kwil2file judges it when run here, nothing created; bytes
    // in memory are no file to be run on.
    findings->here = findings->name_refused || itself == nullptr
                         ? ForeseenOutput{OutputVerdict::create, false}
                         : foresee_converter_output(facts.header.file_name, itself);
    ReportForm form = to.out == nullptr ? ReportForm::summary : to.form;
    if (form == ReportForm::full)
        print_check_header(to.name, *findings, to.out);
    else if (is_json(form))
        json_container_start(to.out, to.operand, &facts, form == ReportForm::json);
    TableCoherence coherence{};
    coherence_start(coherence, facts.header.record_count, container.size);
    if (!check_records(to.name, container, facts.header.record_count, form, to.out, threads,
                       &findings->counts, &coherence))
        return false;
    int error = 0;
    findings->table_holds = coherence_holds_in(coherence, container, &error);
    if (error != 0)
        return report_error(to.name, "cannot read", error);
    findings->read = true;
    if (is_json(form))
        json_container_end(to.out, findings, form == ReportForm::json, nullptr);
    else if (to.out != nullptr)
        print_check_summary(*findings, form == ReportForm::summary ? to.name : nullptr, to.out);
    return check_passed(*findings);
}

// Ends the JSON object of a container that could not be read whole, begun
// or not, with the words of what failed.
void end_unread_object(const Reporting& to, const CheckFindings& findings)
{
    bool entries = to.form == ReportForm::json;
    if (!findings.facts)
        json_container_start(to.out, to.operand, nullptr, entries);
    std::string words = take_failure(to.name);
    json_container_end(to.out, nullptr, entries && findings.facts,
                       words.empty() ? "cannot read" : words.c_str());
}

// Whether to is JSON's, whose object names what failed: from then on the
// failures said are kept, none of another container's among them.
bool keeping_failures(const Reporting& to)
{
    if (to.out == nullptr || !is_json(to.form))
        return false;
    keep_failures();
    take_failure(nullptr);
    return true;
}

// Opens path ("-": a copy of standard input) and checks it, as
// check_container and find_container_facts do.
bool inspect_container(const char* path, std::FILE* out, ReportForm form, CheckFindings* findings)
{
    *findings = CheckFindings{};
    Reporting to{input_name(path), path, out, form};
    bool json = keeping_failures(to);
    Input input;
    bool clean = false;
    if (open_input(path, {"cannot open", nullptr}, &input)) {
        ContainerFacts facts;
        // check and list write to standard output: never onto the container.
        clean = read_container_facts(input, &facts) &&
                apart_from_standard_output(input, "the container itself") &&
                check_source(to, input.itself, file_source(input.file, input.size), facts,
                             processor_count(), findings);
        close_input(input);
    }
    if (json && !findings->read)
        end_unread_object(to, *findings);
    return clean;
}

} // namespace

bool check_container(const char* path, std::FILE* out, ReportForm form)
{
    CheckFindings findings;
    return inspect_container(path, out, form, &findings);
}

bool find_container_facts(const char* path, CheckFindings* findings)
{
    return inspect_container(path, nullptr, ReportForm::summary, findings);
}

bool check_container_bytes(const char* path, std::span<const std::uint8_t> bytes,
                           std::FILE* out, ReportForm form, unsigned threads)
{
    std::span<const std::uint8_t> header = bytes.first(std::min(bytes.size(), kHeaderSize));
    CheckFindings findings;
    Reporting to{path, path, out, form};
    bool json = keeping_failures(to);
    bool clean = check_source(to, nullptr, memory_source(bytes),
                              container_facts(header, bytes.size()), threads, &findings);
    if (json && !findings.read)
        end_unread_object(to, findings);
    return clean;
}

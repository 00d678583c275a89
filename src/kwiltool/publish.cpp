#include "kwiltool/publish.h"

#include <cerrno>
#include <cstring>

#include "kwil/name_rules.h"
#include "kwil/output_rule.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/escaped_text.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/paths.h"
#include "platform/writing.h"

namespace {

// What stands at output's place, found in state, as the output rule takes
// it: its kind (a link as itself), and whether it, or a link's target, is
// an input or an output of the run. A move needs the directory writable,
// which making the temporary file finds out; the file itself need not be.
OutputFacts place_facts(PlaceState state, const RunInputs& inputs, Output* output,
                        const RunFile** run_file)
{
    Place& place = output->place;
    const char* last = base_name(place.path);
    OutputFacts facts{true, true, true, state == PlaceState::present, FileKind::other,
                      true, false, false, false, false};
    facts.name_taken = name_taken_where_case_folds(last) || !folds_case(place.dir);
    if (!facts.exists)
        return facts;
    FileHandle itself = open_place(place, false);
    FileSide own = side_of(itself);
    facts.kind = own.facts.kind;
    FileHandle followed = facts.kind == FileKind::link ? open_place(place, true) : kNoHandle;
    FileSide target = followed != kNoHandle ? side_of(followed) : own;
    if (target.facts.kind == FileKind::regular) {
        output->existed = true;
        output->existing_mode = target.facts.mode;
    }
    facts.is_input = inputs.open != nullptr && same_file(target, *inputs.open);
    *run_file = inputs.run != nullptr ? run_file_at(*inputs.run, target, last) : nullptr;
    facts.run_input = *run_file != nullptr && (*run_file)->written_for.empty();
    facts.run_output = *run_file != nullptr && !(*run_file)->written_for.empty();
    close_handle(followed);
    close_handle(itself);
    return facts;
}

// Says why verdict refuses output at path, in the words kwiltool's
// messages use, a link in link_words; true when it does not. An output the
// run wrote for another input is said of the input this one is for, which
// its name alone cannot tell then.
bool report_verdict(OutputVerdict verdict, const char* path, const RunInputs& inputs,
                    const RunFile* run_file, const Output& output, const char* link_words)
{
    const char* space = output.hint != nullptr ? " " : "";
    const char* hint = output.hint != nullptr ? output.hint : "";
    const char* who = output.made_for;
    switch (verdict) {
    case OutputVerdict::create:
    case OutputVerdict::replace:
        return true;
    case OutputVerdict::no_directory:
        return report_output_error(who, path, "cannot write", ENOTDIR);
    case OutputVerdict::name_not_taken:
        return report_output(who, path, "the file system there takes no such name%s%s", space,
                             hint);
    case OutputVerdict::link:
        return report_output(who, path, "%s", link_words);
    case OutputVerdict::not_regular:
        return report_output(who, path, "not a regular file");
    case OutputVerdict::is_input:
        return report_output(who, path, "is %s", inputs.open_is);
    case OutputVerdict::run_input:
        return report_output(who, path, "is %s", inputs.inputs_are);
    case OutputVerdict::run_output:
        return report_output(inputs.made_for, path,
                             "was written for %s earlier in this run: not replaced",
                             escape_path(run_file->written_for).c_str());
    case OutputVerdict::exists:
    case OutputVerdict::is_standard_output:
        return report_output(who, path, "exists (use -f to replace it)");
    case OutputVerdict::not_writable:
        return report_output_error(who, path, "cannot write", EACCES);
    }
    return false;
}

// The output rule over what stands at output's place, found in state:
// reports a refusal under path and lets the place go. link_replaced: a link
// there is replaced itself, as for a path the user gave.
bool place_allowed(PlaceState state, const char* path, bool force, bool link_replaced,
                   const RunInputs& inputs, Output* output, const char* link_words)
{
    const RunFile* run_file = nullptr;
    OutputFacts facts = place_facts(state, inputs, output, &run_file);
    OutputVerdict verdict = decide_output(facts, {false, force, link_replaced});
    bool ok = report_verdict(verdict, path, inputs, run_file, *output, link_words);
    if (!ok)
        release_place(output->place);
    return ok;
}

// The name rule for a path the user gave: reports a device or a stream,
// what is called for being what, and the hint after it, said of who when
// not null (report_output).
bool path_allowed(const char* path, PathFault fault, const char* what, const char* who = nullptr,
                  const char* hint = nullptr)
{
    const char* space = hint != nullptr ? " " : "";
    hint = hint != nullptr ? hint : "";
    switch (fault) {
    case PathFault::device:
        return report_output(who, path, "names a device, not a %s%s%s", what, space, hint);
    case PathFault::stream:
        return report_output(who, path, "names a stream of another file, not a %s%s%s", what,
                             space, hint);
    case PathFault::trimmed:
        return report_output(who, path,
                             "cannot write%s: a component ends in a blank or a dot, which "
                             "Windows drops",
                             std::strcmp(what, "directory") == 0 ? " below" : "");
    case PathFault::none:
        break;
    }
    return true;
}

bool path_allowed(const char* path, const char* what, const char* who = nullptr,
                  const char* hint = nullptr)
{
    return path_allowed(path, output_path_fault(path), what, who, hint);
}

// An output for inputs.made_for before its place is looked up: nothing
// begun, nothing held.
void start_output(Output* output, const RunInputs& inputs, const char* hint)
{
    output->file = nullptr;
    output->hint = hint;
    output->made_for = inputs.name_tells_input ? nullptr : inputs.made_for;
    output->existed = false;
    output->existing_mode = 0;
    output->place.dir = nullptr;
    output->place.temp[0] = '\0';
}

// After a look-up of path that gave state (error, its errno, for refused):
// says why the way to the place refuses a file, the hint after a name too
// long; or goes on with the output rule.
bool settle_place(const char* path, PlaceState state, int error, bool force, bool link_replaced,
                  const RunInputs& inputs, Output* output)
{
    const char* who = output->made_for;
    if (state == PlaceState::refused && error == ENAMETOOLONG && output->hint != nullptr)
        return report_output(who, path, "%s %s", std::strerror(error), output->hint);
    if (state == PlaceState::refused && error == EISDIR)
        return report_output(who, path, "not a regular file");
    if (state == PlaceState::refused)
        return report_output_error(who, path, "cannot write", error);
    return place_allowed(state, path, force, link_replaced, inputs, output, "not a regular file");
}

} // namespace

bool output_directory_allowed(const char* dir)
{
    // Judged as a whole, once: a path through a directory that Windows
    // opens under another name would name one that is not there.
    if (!path_allowed(dir, output_path_fault(dir), "directory"))
        return false;
    Directory* held = open_directory(dir);
    if (held == nullptr)
        return report_error(dir, "cannot write below", failed_errno());
    close_directory(held);
    return true;
}

bool choose_output(const char* path, bool force, const RunInputs& inputs, Output* output,
                   const char* hint)
{
    start_output(output, inputs, hint);
    if (!path_allowed(path, "file", output->made_for, hint))
        return false;
    PlaceState state = find_place(path, &output->place);
    return settle_place(path, state, failed_errno(), force, true, inputs, output);
}

bool choose_output_below(const char* dir, const char* name, bool force, const RunInputs& inputs,
                         Output* output, const DirectoryMaker* maker, const char* hint)
{
    start_output(output, inputs, hint);
    std::string path = path_below(dir, name);
    if (!path_allowed(path.c_str(), "file", output->made_for, hint))
        return false;
    errno = 0;
    PlaceState state = find_place_below(dir, name, &output->place, maker);
    return settle_place(path.c_str(), state, failed_errno(), force, false, inputs, output);
}

bool choose_output_in(const Directory* dir, const char* name, const char* shown, bool force,
                      const RunInputs& inputs, Output* output, const char* hint)
{
    start_output(output, inputs, hint);
    if (!path_allowed(shown, "file", output->made_for, hint))
        return false;
    errno = 0;
    PlaceState state = find_place_in(dir, name, shown, &output->place);
    return settle_place(shown, state, failed_errno(), force, false, inputs, output);
}

DirectoryMaker directory_teller(const char* who, bool verbose)
{
    auto tell_made = [](void* context, const char* path, std::size_t length) {
        tell("%s: made directory %s", escape_path(static_cast<const char*>(context)).c_str(),
             escape_path(std::string_view(path, length)).c_str());
    };
    return {verbose ? +tell_made : [](void*, const char*, std::size_t) {},
            const_cast<char*>(who)};
}

std::string path_below(const char* dir, const char* name)
{
    bool windows = path_style() == PathStyle::windows;
    // A drive letter and a colon start an absolute path only on Windows.
    bool drive = windows &&
                 ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
                 name[1] == ':';
    if (dir == nullptr || name[0] == '/' || (windows && name[0] == '\\') || drive)
        return name;
    // Joined as the platform joins the path it opens.
    std::string path(join_path(dir, name, nullptr, 0), '\0');
    join_path(dir, name, path.data(), path.size() + 1);
    return path;
}

const char* stored_name_refusal(std::string_view name, NameBase base)
{
    switch (stored_name_fault(name)) {
    case NameFault::none:
        return "";
    case NameFault::outside:
        return base == NameBase::current_directory
                   ? "it must name a file below the current directory"
                   : "it must name a file below the output directory";
    case NameFault::character:
        return "Windows allows no < > : \" | ? * or control character in a name";
    case NameFault::device:
        return "it names a device, not a file";
    case NameFault::trailing_dot_or_blank:
        return "Windows drops the dots and blanks that end a name";
    }
    return "";
}

bool choose_stored_output(const char* dir, const char* stored, const char* name_words,
                          bool force, const RunInputs& inputs, Output* output,
                          const DirectoryMaker* maker)
{
    start_output(output, inputs, nullptr);
    const char* container_path = inputs.made_for;
    std::string shown = escape_text(stored).text;
    if (stored_name_refused(stored))
        return report(container_path, "%s '%s' refused: %s", name_words, shown.c_str(),
                      stored_name_refusal(stored, NameBase::output_directory));
    errno = 0;
    PlaceState state = find_place_below(dir, stored, &output->place, maker);
    // The walk opens nothing through a link: its refusals in those words.
    int error = failed_errno();
    const char* why = error == ENOTDIR ? "a link or no directory on its way"
                      : error == EISDIR ? "a link or not a regular file"
                                        : std::strerror(error);
    if (state == PlaceState::refused)
        return report(container_path, "%s '%s' refused: %s", name_words, shown.c_str(), why);
    const RunFile* run_file = nullptr;
    OutputFacts facts = place_facts(state, inputs, output, &run_file);
    OutputVerdict verdict = decide_output(facts, {false, force, false});
    // What stands there refuses the name itself: said of the container.
    const char* kind_words = facts.kind == FileKind::directory ? std::strerror(EISDIR)
                                                               : "a link or not a regular file";
    bool about_the_name =
        verdict == OutputVerdict::link || verdict == OutputVerdict::not_regular;
    bool ok = about_the_name
                  ? report(container_path, "%s '%s' refused: %s", name_words, shown.c_str(),
                           kind_words)
                  : report_verdict(verdict, output->place.path, inputs, run_file, *output, "");
    if (!ok)
        release_place(output->place);
    return ok;
}

std::FILE* output_begin(Output& output)
{
    // Listed as it is made: no interrupt leaves it behind.
    hold_interrupts();
    output.file = create_temp_at(output.place);
    int error = failed_errno();
    if (output.file != nullptr)
        list_for_interrupt(output.place.temp);
    allow_interrupts();
    if (output.file == nullptr) {
        report_output_error(output.made_for, output.place.path, "cannot write", error);
        output_abandon(output);
    }
    return output.file;
}

namespace {

// Reports a failed move of output into place, error its errno.
void report_failed_move(const Output& output, int error)
{
    // A name the file system will not take (FAT's "a?b") fails only
    // here, where the file gets it.
    bool name_refused = error == EINVAL || error == EPERM || error == EILSEQ ||
                        error == ENAMETOOLONG;
    const char* who = output.made_for;
    if (error == EEXIST)
        report_output(who, output.place.path, "exists (use -f to replace it)");
    else if (name_refused && output.hint != nullptr)
        report_output(who, output.place.path, "cannot write: %s %s", std::strerror(error),
                      output.hint);
    else
        report_output_error(who, output.place.path, "cannot write", error);
}

} // namespace

bool output_commit(Output& output, bool replace, std::uint32_t mode)
{
    // On the medium, with its mode, before it gets its name: a card pulled
    // or a power loss after the move must not leave a short file under it,
    // nor a moment where another user may read what this one may not.
    bool written = set_file_mode(output.file, mode) && flush_to_medium(output.file);
    int error = failed_errno();
    bool closed = std::fclose(output.file) == 0;
    output.file = nullptr;
    if (written && !closed)
        error = failed_errno();
    if (!written || !closed) {
        report_output_error(output.made_for, output.place.path, "cannot write", error);
        output_abandon(output);
        return false;
    }
    // Once moved, the file is no temporary file to remove.
    hold_interrupts();
    bool moved = move_into_place(output.place, replace);
    error = failed_errno();
    if (moved)
        unlist_for_interrupt(output.place.temp);
    allow_interrupts();
    if (!moved) {
        report_failed_move(output, error);
        output_abandon(output);
        return false;
    }
    release_place(output.place);
    return true;
}

void output_abandon(Output& output)
{
    if (output.file != nullptr)
        std::fclose(output.file);  // the output failed already: what it held is lost anyway
    output.file = nullptr;
    if (output.place.temp[0] != '\0') {
        if (!remove_temp(output.place))
            report_output_error(output.made_for, output.place.temp, "cannot remove",
                                failed_errno());
        unlist_for_interrupt(output.place.temp);
        output.place.temp[0] = '\0';
    }
    release_place(output.place);
}

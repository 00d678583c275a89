#include "kwiltool/publish.h"

#include <cerrno>
#include <cstring>

#include "kwil/name_rules.h"
#include "kwiltool/diagnostics.h"
#include "kwiltool/escaped_text.h"
#include "platform/files.h"
#include "platform/interrupts.h"

namespace {

// Says why place, just looked up, refuses a file.
bool report_refused_place(const char* path, int error)
{
    if (error == EISDIR || error == EPERM)
        return report(path, "not a regular file");
    return report_error(path, "cannot write", error);
}

// The checks that follow the lookup, for both kinds of output: the run's
// inputs, then an existing file without force. Lets the place go on false.
bool place_allowed(PlaceState state, bool force, const RunInputs& inputs, Output* output)
{
    Place& place = output->place;
    bool ok = true;
    if (state == PlaceState::present && inputs.open != nullptr && place_holds(place, inputs.open, inputs.open_path))
        ok = report(place.path, "is %s", inputs.open_is);
    // A later input of the run would be replaced before it is read, an
    // earlier output lost.
    if (const RunFile* file = ok && state == PlaceState::present && inputs.run != nullptr
                                  ? run_file_at(*inputs.run, place.path)
                                  : nullptr;
        file != nullptr && file->written_for.empty())
        ok = report(place.path, "is %s", inputs.inputs_are);
    else if (file != nullptr)
        ok = report(place.path, "was written for %s earlier in this run: not replaced",
                    escape_path(file->written_for).c_str());
    if (ok && state == PlaceState::present && !force)
        ok = report(place.path, "exists (use -f to replace it)");
    if (!ok)
        release_place(place);
    return ok;
}

// The name rule for a path the user gave: reports a device or a stream,
// what is called for being what, and the hint after it.
bool path_allowed(const char* path, const char* what, const char* hint = nullptr)
{
    const char* space = hint != nullptr ? " " : "";
    hint = hint != nullptr ? hint : "";
    switch (output_path_fault(path)) {
    case PathFault::device:
        return report(path, "names a device, not a %s%s%s", what, space, hint);
    case PathFault::stream:
        return report(path, "names a stream of another file, not a %s%s%s", what, space, hint);
    case PathFault::none:
        break;
    }
    return true;
}

// An output before its place is looked up: nothing begun, nothing held.
void start_output(Output* output, const char* hint)
{
    output->file = nullptr;
    output->hint = hint;
    output->place.dir = -1;
    output->place.temp[0] = '\0';
}

// After a look-up of path that gave state (error, its errno, for refused):
// says why the place refuses a file, the hint after a name too long; or
// goes on with the run's checks.
bool settle_place(const char* path, PlaceState state, int error, bool force,
                  const RunInputs& inputs, Output* output)
{
    if (state == PlaceState::refused && error == ENAMETOOLONG && output->hint != nullptr)
        return report(path, "%s %s", std::strerror(error), output->hint);
    if (state == PlaceState::refused)
        return report_refused_place(path, error);
    return place_allowed(state, force, inputs, output);
}

} // namespace

bool output_directory_allowed(const char* dir)
{
    if (!path_allowed(dir, "directory"))
        return false;
    return is_directory(dir) || report_error(dir, "cannot write below", failed_errno());
}

bool choose_output(const char* path, bool force, const RunInputs& inputs, Output* output,
                   const char* hint)
{
    start_output(output, hint);
    if (!path_allowed(path, "file", hint))
        return false;
    PlaceState state = find_place(path, &output->place);
    return settle_place(path, state, failed_errno(), force, inputs, output);
}

bool choose_output_below(const char* dir, const char* name, bool force, const RunInputs& inputs,
                         Output* output, const DirectoryMaker* maker, const char* hint)
{
    start_output(output, hint);
    std::string path = path_below(dir, name);
    if (!path_allowed(path.c_str(), "file", hint))
        return false;
    errno = 0;
    PlaceState state = find_place_below(dir, name, &output->place, maker);
    return settle_place(path.c_str(), state, failed_errno(), force, inputs, output);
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
    bool windows = kPlatformNameRules == NameRules::windows;
    // A drive letter and a colon start an absolute path only on Windows.
    bool drive = windows &&
                 ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
                 name[1] == ':';
    if (dir == nullptr || name[0] == '/' || (windows && name[0] == '\\') || drive)
        return name;
    std::string path = dir;
    // A bare drive ("C:") stands for its current directory, not its root.
    bool bare_drive = windows && path.size() == 2 && path[1] == ':';
    if (!path.empty() && path.back() != '/' && !(windows && path.back() == '\\') && !bare_drive)
        path += '/';
    return path + name;
}

bool choose_stored_output(const char* container_path, const char* dir, const char* stored,
                          bool force, const RunInputs& inputs, Output* output,
                          const DirectoryMaker* maker)
{
    start_output(output, nullptr);
    std::string shown = escape_text(stored).text;
    if (stored_name_refused(stored))
        return report(container_path,
                      "stored name '%s' refused: it must name a file below the output directory",
                      shown.c_str());
    errno = 0;
    PlaceState state = find_place_below(dir, stored, &output->place, maker);
    // The walk opens nothing through a link: its refusals in those words.
    int error = failed_errno();
    const char* why = error == ENOTDIR ? "a link or no directory on its way"
                      : error == EPERM ? "a link or not a regular file"
                                       : std::strerror(error);
    if (state == PlaceState::refused)
        return report(container_path, "stored name '%s' refused: %s", shown.c_str(), why);
    return place_allowed(state, force, inputs, output);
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
        report_error(output.place.path, "cannot write", error);
        output_abandon(output);
    }
    return output.file;
}

bool output_commit(Output& output, bool replace)
{
    // On the medium before it gets its name: a card pulled or a power loss
    // after the move must not leave a short file under it.
    bool written = flush_to_medium(output.file);
    int error = failed_errno();
    bool closed = std::fclose(output.file) == 0;
    output.file = nullptr;
    if (written && !closed)
        error = failed_errno();
    if (!written || !closed) {
        report_error(output.place.path, "cannot write", error);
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
        // A name the file system will not take (FAT's "a?b") fails only
        // here, where the file gets it.
        bool name_refused = error == EINVAL || error == EPERM || error == EILSEQ ||
                            error == ENAMETOOLONG;
        if (error == EEXIST)
            report(output.place.path, "exists (use -f to replace it)");
        else if (name_refused && output.hint != nullptr)
            report(output.place.path, "cannot write: %s %s", std::strerror(error), output.hint);
        else
            report_error(output.place.path, "cannot write", error);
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
            report_error(output.place.temp, "cannot remove", failed_errno());
        unlist_for_interrupt(output.place.temp);
        output.place.temp[0] = '\0';
    }
    release_place(output.place);
}

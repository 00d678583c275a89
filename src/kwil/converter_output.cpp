#include "kwil/converter_output.h"

#include <cerrno>

#include "kwil/name_rules.h"
#include "kwil/same_file.h"
#include "platform/directories.h"

namespace {

// kwil2file opens the file itself, creating or emptying it, and never
// writes through a link.
constexpr OutputPolicy kConverterPolicy{true, true, false};

// The facts of a place before anything is known of it: a way walked, a
// name taken, nothing there.
OutputFacts fresh_facts()
{
    return {true, true, true, false, FileKind::other, true, false, false, false, false};
}

// Whether dir takes last: only a name with a character FAT refuses needs
// the look at whether the directory folds case.
bool name_taken_in(const Directory* dir, const char* last)
{
    return *last != '\0' && (name_taken_where_case_folds(last) || !folds_case(dir));
}

} // namespace

std::FILE* open_converter_output(const char* name, std::FILE* container)
{
    const char* last = nullptr;
    Directory* dir = open_way(nullptr, name, &last);
    if (dir == nullptr)
        return nullptr;
    OutputFacts facts = fresh_facts();
    facts.name_taken = name_taken_in(dir, last);
    std::FILE* output = facts.name_taken ? open_for_writing_in(dir, last) : nullptr;
    int error = errno;
    close_directory(dir);
    if (output == nullptr) {
        errno = facts.name_taken ? error : EINVAL;
        return nullptr;
    }
    // Judged on the file opened, which nothing can swap any more.
    errno = 0;
    FileSide side = side_of(handle_of(output));
    facts.exists = true;
    facts.kind = side.facts.kind;
    facts.is_input = same_file(side, side_of(handle_of(container)));
    // Standard output redirected into the file to be written would have
    // the run's lines overwrite the first bytes converted.
    facts.is_standard_output = same_file(side, side_of(handle_of(stdout)));
    if (!output_allowed(decide_output(facts, kConverterPolicy))) {
        // Refused as one with an input where memory to tell was lacking.
        error = errno == ENOMEM ? ENOMEM : EPERM;
        std::fclose(output);
        errno = error;
        return nullptr;
    }
    if (!empty_file(output)) {
        std::fclose(output);
        errno = EIO;
        return nullptr;
    }
    return output;
}

ForeseenOutput foresee_converter_output(const char* name, std::FILE* container)
{
    OutputFacts facts = fresh_facts();
    const char* last = nullptr;
    Directory* dir = open_way(nullptr, name, &last);
    if (dir == nullptr) {
        facts.way_found = false;
        return {decide_output(facts, kConverterPolicy), false};
    }
    facts.name_taken = name_taken_in(dir, last);
    FileHandle there = open_entry(dir, last, false);
    if (there != kNoHandle) {
        FileSide side = side_of(there);
        facts.exists = true;
        facts.kind = side.facts.kind;
        facts.writable = facts.kind != FileKind::regular || may_write_entry(dir, last);
        facts.is_input = same_file(side, side_of(handle_of(container)));
        close_handle(there);
    } else {
        // Nothing there, or nothing this user may look at: then no file
        // could be made either.
        facts.directory_writable = errno == ENOENT && may_write_in(dir);
    }
    close_directory(dir);
    return {decide_output(facts, kConverterPolicy), facts.exists};
}

#include "platform/spellings.h"

#include "platform/directories.h"

#include <cstdlib>
#include <cstring>

namespace {

char turned(char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c - 'A' + 'a');
    return c;
}

} // namespace

bool found_in_other_spellings(const char* path, std::size_t start, std::string_view other,
                              bool (*found)(const char* spelled, void* context),
                              void* context)
{
    std::size_t length = std::strlen(path);
    auto* spelled = static_cast<char*>(std::malloc(length + 1));
    if (spelled == nullptr)
        return false;
    std::string_view name(path + start, length - start);
    // Two spellings where there are two, so that a lookalike of a
    // case-sensitive disk must be there under both to be taken for folding.
    int tried = 0;
    bool all_found = true;
    // The case of one letter at a time turned, then of every letter.
    for (std::size_t form = start; form <= length && tried < 2 && all_found; ++form) {
        std::memcpy(spelled, path, length + 1);
        for (std::size_t i = start; i < length; ++i)
            if (form == length || i == form)
                spelled[i] = turned(spelled[i]);
        std::string_view candidate(spelled + start, length - start);
        if (candidate == name || candidate == other)
            continue;
        ++tried;
        all_found = found(spelled, context);
    }
    std::free(spelled);
    return all_found;
}

namespace {

bool has_ascii_letter(const char* name)
{
    for (const char* c = name; *c != '\0'; ++c)
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z'))
            return true;
    return false;
}

// The longest name a probe keeps: a component's, in UTF-8.
constexpr std::size_t kNameRoom = 1024;

struct Probe {
    const Directory* dir;
    char* name;  // the first entry with a letter the directory lists; "" before
};

} // namespace

bool folds_case(const Directory* dir)
{
    Probe probe{dir, static_cast<char*>(std::calloc(1, kNameRoom))};
    if (probe.name == nullptr)
        return false;
    list_entries(
        dir,
        [](void* context, const char* name, EntryKind kind) {
            auto* seen = static_cast<Probe*>(context);
            if (seen->name[0] == '\0' && kind != EntryKind::other && has_ascii_letter(name) &&
                std::strlen(name) < kNameRoom)
                std::strcpy(seen->name, name);
        },
        &probe);
    auto there = [](const char* spelled, void* context) {
        FileHandle found = open_entry(static_cast<Probe*>(context)->dir, spelled, false);
        close_handle(found);
        return found != kNoHandle;
    };
    bool folds = probe.name[0] != '\0'
                     ? found_in_other_spellings(probe.name, 0, "", there, &probe)
                     : file_system_folds_case(dir);
    std::free(probe.name);
    return folds;
}

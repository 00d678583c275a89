#include "platform/spellings.h"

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

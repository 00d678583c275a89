#include "output_name.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool refers_to_parent(std::string_view component, NameRules rules)
{
    if (component == "..")
        return true;
    if (rules != NameRules::windows)
        return false;
    std::size_t dots = 0;
    for (char c : component) {
        if (c == '.')
            ++dots;
        else if (c != ' ')
            return false;
    }
    return dots >= 2;
}

} // namespace

bool stored_name_refused(std::string_view name, NameRules rules)
{
    if (name.empty() || is_separator(name[0]))
        return true;
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':')
        return true;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        if (refers_to_parent(name.substr(start, end - start), rules))
            return true;
        start = end + 1;
    }
    return false;
}

bool stored_name_refused(std::string_view name)
{
    return stored_name_refused(name, kPlatformNameRules);
}

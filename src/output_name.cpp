#include "output_name.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The component as the file system reads it: Windows drops trailing dots
// and blanks, so "... " is ".." there and ". " is ".".
std::string_view effective_component(std::string_view component, NameRules rules)
{
    if (rules != NameRules::windows)
        return component;
    std::size_t dots = 0;
    for (char c : component) {
        if (c == '.')
            ++dots;
        else if (c != ' ')
            return component;
    }
    if (dots >= 2)
        return "..";
    return dots == 1 ? "." : "";
}

} // namespace

bool stored_name_refused(std::string_view name, NameRules rules)
{
    if (name.empty() || is_separator(name[0]))
        return true;
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':')
        return true;
    if (rules == NameRules::windows && name.find(':') != std::string_view::npos)
        return true;
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        // Not substr: its range check would pull the C++ runtime library
        // into the converter for a throw that cannot happen.
        std::string_view component =
            effective_component(std::string_view(name.data() + start, end - start), rules);
        if (component == "..")
            return true;
        if (end == name.size())
            return component.empty() || component == ".";
        start = end + 1;
    }
}

bool stored_name_refused(std::string_view name)
{
    return stored_name_refused(name, kPlatformNameRules);
}

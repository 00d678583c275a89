#include "kwil/name_rules.h"

#include "platform/files.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }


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

// True when Windows drops what a component ends in, a dot or a blank, and
// so reads another name than it spells: "x." as "x", "sub " as "sub", " "
// as nothing. "." and ".." are names of their own.
bool trimmed_on_windows(std::string_view component)
{
    if (component.empty() || component == "." || component == "..")
        return false;
    return component.back() == '.' || component.back() == ' ';
}

// A byte Windows does not allow in a name. The colon would name a stream
// ("ab:c" is a hidden stream of "ab"); the others are wildcards, redirection
// characters and control bytes, which the file system refuses or the API
// reads as something else.
bool is_invalid_on_windows(char c)
{
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 1 && byte <= 31)
        return true;
    switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        return false;
    }
}

// True when Windows opens a device for this component, in any directory:
// its part before the first dot, without trailing blanks, is a device name
// in any letter case ("nul", "COM1.txt", "nul .txt", "con.tar.gz").
bool names_windows_device(std::string_view component)
{
    std::string_view base = component;
    std::size_t dot = component.find('.');
    if (dot != std::string_view::npos)
        base.remove_suffix(component.size() - dot);
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    // The console's own names open the console as CON does.
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (equal_ignoring_ascii_case(base, device))
            return true;
    if (base.size() < 4)
        return false;
    std::string_view prefix(base.data(), 3);
    if (!equal_ignoring_ascii_case(prefix, "COM") && !equal_ignoring_ascii_case(prefix, "LPT"))
        return false;
    std::string_view number(base.data() + 3, base.size() - 3);
    if (number.size() == 1 && number[0] >= '1' && number[0] <= '9')
        return true;
    // The superscripts 1, 2 and 3 in UTF-8, the names' encoding; the lone
    // bytes are their Windows-1252 form, in which Windows reads the name
    // where its code page cannot be set to UTF-8.
    for (std::string_view digit : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3", "\xB9", "\xB2", "\xB3"})
        if (number == digit)
            return true;
    return false;
}

} // namespace

NameFault stored_name_fault(std::string_view name, NameRules rules)
{
    if (name.empty() || is_separator(name[0]))
        return NameFault::outside;
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':')
        return NameFault::outside;
    if (rules == NameRules::windows)
        for (char c : name)
            if (is_invalid_on_windows(c))
                return NameFault::character;
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        // Not substr: its range check would pull the C++ runtime library
        // into the converter for a throw that cannot happen.
        std::string_view raw(name.data() + start, end - start);
        std::string_view component = effective_component(raw, rules);
        if (component == "..")
            return NameFault::outside;
        if (rules == NameRules::windows && names_windows_device(raw))
            return NameFault::device;
        // Windows would drop a component's trailing dots and blanks and
        // create another name than the one stored ("x." as "x", " " as
        // nothing, so that " /x" would be "/x").
        if (rules == NameRules::windows && trimmed_on_windows(raw))
            return NameFault::trailing_dot_or_blank;
        if (end == name.size())
            return component.empty() || component == "." ? NameFault::outside : NameFault::none;
        start = end + 1;
    }
}

bool stored_name_refused(std::string_view name, NameRules rules)
{
    return stored_name_fault(name, rules) != NameFault::none;
}

PathFault output_path_fault(std::string_view path, NameRules rules)
{
    if (rules != NameRules::windows)
        return PathFault::none;
    std::string_view rest = path;
    // "\\?\" takes the rest as it stands; "\\.\" is the device namespace.
    bool prefixed = rest.size() >= 4 && is_separator(rest[0]) && is_separator(rest[1]) &&
                    (rest[2] == '?' || rest[2] == '.') && is_separator(rest[3]);
    if (prefixed && rest[2] == '.')
        return PathFault::device;
    if (prefixed)
        rest.remove_prefix(4);
    if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':')
        rest.remove_prefix(2);
    bool colon = false, trimmed = false;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = start;
        while (end < rest.size() && !is_separator(rest[end]))
            ++end;
        std::string_view component(rest.data() + start, end - start);
        // Windows reads a device name up to a colon as the device.
        std::size_t at = component.find(':');
        if (at != std::string_view::npos) {
            colon = true;
            component.remove_suffix(component.size() - at);
        }
        if (names_windows_device(component))
            return PathFault::device;
        // Windows drops a trailing dot or blank from the last component of
        // a path, not from one a path through it has after it: "sub " is
        // "sub" opened alone, "sub /x" is below "sub ". "\\?\" keeps them.
        if (!prefixed && trimmed_on_windows(std::string_view(rest.data() + start, end - start)))
            trimmed = true;
        start = end + 1;
    }
    if (colon)
        return PathFault::stream;
    return trimmed ? PathFault::trimmed : PathFault::none;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i]))
            return false;
    return true;
}

bool same_name_on_disk(std::string_view a, std::string_view b)
{
    auto trimmed = [](std::string_view name) {
        while (platform_name_rules() == NameRules::windows && !name.empty() &&
               (name.back() == '.' || name.back() == ' '))
            name.remove_suffix(1);
        return name;
    };
    return equal_ignoring_ascii_case(trimmed(a), trimmed(b));
}

NameRules platform_name_rules()
{
    return path_style() == PathStyle::windows ? NameRules::windows : NameRules::posix;
}

NameFault stored_name_fault(std::string_view name)
{
    return stored_name_fault(name, platform_name_rules());
}

bool stored_name_refused(std::string_view name)
{
    return stored_name_refused(name, platform_name_rules());
}

PathFault output_path_fault(std::string_view path)
{
    return output_path_fault(path, platform_name_rules());
}

bool name_taken_where_case_folds(std::string_view name)
{
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\x7f' || is_invalid_on_windows(c))
            return false;
    return true;
}

/*
 * Joins a directory and a name by looking at their characters alone, without asking the file
 * system. The functions that take a PathStyle hold the rules, and the overloads without one pass
 * path_style(). join_path settles first whether a separator is needed, then which one, and copies
 * everything through one bounded writer.
 */
#include "platform/paths.h"

namespace {

bool separates(char c, PathStyle style, bool verbatim)
{
    if (c == '\\')
        return style == PathStyle::windows;
    return c == '/' && !verbatim;
}

// "C:" and "x" must join as "C:x", since "C:/x" would name the drive's root instead of its current
// directory.
bool is_bare_drive(std::string_view path, PathStyle style)
{
    return style == PathStyle::windows && path.size() == 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool has_separator(std::string_view path, PathStyle style)
{
    for (char c : path)
        if (separates(c, style, false))
            return true;
    return false;
}

} // namespace

bool is_verbatim_path(std::string_view path, PathStyle style)
{
    return style == PathStyle::windows && path.size() >= 4 && path.substr(0, 4) == "\\\\?\\";
}

char path_separator_of(std::string_view path, PathStyle style)
{
    bool verbatim = is_verbatim_path(path, style);
    if (verbatim)
        return '\\';
    // Searched from the end, so the last separator wins: a/b\c gives a backslash in Windows'
    // style, but a slash in POSIX's, where a backslash is an ordinary character.
    for (std::size_t i = path.size(); i > 0; --i)
        if (separates(path[i - 1], style, verbatim))
            return path[i - 1];
    return '/';
}

std::size_t join_path(std::string_view dir, std::string_view name, char* path,
                      std::size_t size, PathStyle style)
{
    bool verbatim = is_verbatim_path(dir, style);
    bool between = !dir.empty() && !separates(dir.back(), style, verbatim) &&
                   !is_bare_drive(dir, style);
    // Counted in full whatever fits: "out" and "a.txt" make 9, so with size 9 the path is cut to
    // "out/a.tx" and the result, not below size, shows it.
    std::size_t length = dir.size() + (between ? 1 : 0) + name.size();
    std::size_t at = 0;
    auto put = [&](char c) {
        // Leaves room for the terminating zero.
        if (at + 1 < size)
            path[at++] = c;
    };
    for (char c : dir)
        put(c);
    // Where dir has no separator of its own, name may: out and tree\x as
    // out\tree\x.
    char separator = path_separator_of(dir, style);
    if (!verbatim && !has_separator(dir, style))
        for (char c : name)
            if (separates(c, style, false)) {
                separator = c;
                break;
            }
    if (between)
        put(separator);
    for (char c : name)
        put(verbatim && c == '/' ? '\\' : c);
    if (size > 0)
        path[at] = '\0';
    return length;
}

bool is_verbatim_path(std::string_view path)
{
    return is_verbatim_path(path, path_style());
}

char path_separator_of(std::string_view path)
{
    return path_separator_of(path, path_style());
}

std::size_t join_path(std::string_view dir, std::string_view name, char* path, std::size_t size)
{
    return join_path(dir, name, path, size, path_style());
}

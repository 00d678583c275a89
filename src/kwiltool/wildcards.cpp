/*
 * Replaces unquoted wildcard operands by the directory entries they match. The quoted arguments
 * are collected first, by pointer, and with_operands_expanded later uses those pointers to decide
 * which operands stay as typed. For each remaining pattern the directory part is listed, the names
 * are sorted and matched against the last component, and the resulting paths are stored in
 * ExpandedOperands, which must outlive the command line that points into it. A pattern without
 * matches stays an operand and is also remembered, so that it can be reported when its turn comes.
 */
#include "kwiltool/wildcards.h"

#include <algorithm>
#include <cstdlib>

#include "kwiltool/command_line_words.h"
#include "kwiltool/diagnostics.h"
#include "platform/directories.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

// Serves both as "not found" from the string searches and as "no star seen yet" in matches.
constexpr std::size_t kNone = std::string_view::npos;

// Bytes outside A to Z pass unchanged, so the bytes of a non-ASCII character must match exactly.
char folded(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The index after the UTF-8 character that starts at i of text.
std::size_t next_character(std::string_view text, std::size_t i)
{
    // Needs i below the size of text. Bytes of the form 10xxxxxx continue a character: from 0, the
    // two bytes C3 A9 give 2.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
        ++i;
    return i;
}

// "*" and "?" over name, the last "*" taking one more character at a time
// where what follows it fails.
bool matches(std::string_view pattern, std::string_view name)
{
    // star is the pattern index after the last "*", resume the name index where that star's run
    // ends. For "*ab" over "aab", "b" fails against the second "a", so p returns to 1 and n to 1,
    // and "ab" then matches the rest.
    std::size_t p = 0, n = 0, star = kNone, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n = next_character(name, n);
        } else if (p < pattern.size() && folded(pattern[p]) == folded(name[n])) {
            ++p;
            ++n;
        } else if (star == kNone) {
            return false;
        } else {
            p = star;
            n = resume = next_character(name, resume);
        }
    }
    // The name is used up: stars left over match nothing, but any other character left means no
    // match.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Where the last component of path starts, as Windows spells paths: after
// its last separator, or after a drive's colon.
std::size_t last_component_at(std::string_view path)
{
    // "card\*.kwl" gives 5 and "C:*.kwl" gives 2, so the separator or colon stays with the
    // directory part.
    bool drive = path.size() >= 2 && path[1] == ':' &&
                 ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    std::size_t at = drive ? 2 : 0;
    for (std::size_t i = at; i < path.size(); ++i)
        if (path[i] == '/' || path[i] == '\\')
            at = i + 1;
    return at;
}

// Puts the matches of pattern, an operand, into expanded, by list; false
// when there are none.
bool expand_pattern(char* pattern, ListNames list, void* context, ExpandedOperands* expanded)
{
    std::string_view typed(pattern);
    std::size_t at = last_component_at(typed);
    std::string directory(typed.substr(0, at));
    std::string_view last = typed.substr(at);
    std::vector<std::string> names;
    if (directory.find_first_of("*?") != kNone || !list(context, directory, &names))
        return false;
    std::sort(names.begin(), names.end());
    bool any = false;
    for (const std::string& name : names) {
        if (!pattern_matches(last, name))
            continue;
        std::string path = directory + name;
        // Only an empty directory part can yield a bare "-".
        expanded->paths.push_back(path == "-" ? "./-" : std::move(path));
        // A list never moves its strings, so this pointer stays valid as more paths are added; a
        // vector could move short strings along with their characters.
        expanded->operands.push_back(expanded->paths.back().data());
        any = true;
    }
    return any;
}

bool list_directory(void*, const std::string& directory, std::vector<std::string>* names)
{
    Directory* dir = open_directory(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr)
        return false;
    bool listed = list_entries(
        dir,
        [](void* context, const char* name, EntryKind) {
            // Copies the name into a string, so the names outlast the directory's closing.
            static_cast<std::vector<std::string>*>(context)->push_back(name);
        },
        names);
    close_directory(dir);
    return listed;
}

} // namespace

bool is_wildcard_pattern(std::string_view operand)
{
    return operand.find_first_of("*?") != kNone &&
           !is_verbatim_path(operand, PathStyle::windows);
}

bool pattern_matches(std::string_view pattern, std::string_view name)
{
    // As Windows reads a pattern: ".*" at its end also matches a name
    // without an extension, and a "." at its end matches only such a name.
    bool any_extension = pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*";
    // The length test leaves a lone "." to be matched literally, and a pattern ending in ".." gets
    // no special reading.
    bool no_extension = !any_extension && pattern.size() >= 2 && pattern.back() == '.' &&
                        pattern.substr(pattern.size() - 2) != "..";
    if (no_extension)
        return name.find('.') == kNone && matches(pattern.substr(0, pattern.size() - 1), name);
    // "notes.*" is tried whole first, which matches "notes.txt", then as "notes", which matches
    // the name without an extension.
    return matches(pattern, name) ||
           (any_extension && matches(pattern.substr(0, pattern.size() - 2), name));
}

bool expand_operands(std::span<char*> operands, const std::vector<bool>& as_typed,
                     ListNames list, void* context, ExpandedOperands* expanded)
{
    bool any = false;
    for (std::size_t i = 0; i < operands.size(); ++i) {
        char* operand = operands[i];
        if (as_typed[i] || !is_wildcard_pattern(operand)) {
            expanded->operands.push_back(operand);
            continue;
        }
        // Set before the expansion is tried, so a pattern that matches nothing still makes the
        // result true and its unmatched entry reaches the caller.
        any = true;
        if (!expand_pattern(operand, list, context, expanded)) {
            expanded->operands.push_back(operand);
            expanded->unmatched.push_back(operand);
        }
    }
    return any;
}

bool wildcards_to_expand(int argc, char* const* argv, std::unordered_set<const char*>* quoted)
{
    char* line = raw_command_line();
    if (line == nullptr)
        return false;
    bool known = find_quoted_arguments(line, argc, argv, quoted);
    std::free(line);
    return known;
}

CommandLine with_operands_expanded(CommandLine line, const std::unordered_set<const char*>& quoted,
                                   ExpandedOperands* expanded)
{
    switch (line.command) {
    case Command::pack:
    case Command::check:
    case Command::unpack:
    case Command::recover:
    case Command::list:
        break;
    default:
        return line;
    }
    std::vector<bool> as_typed;
    // The set compares pointers, not text, so of two operands spelled alike only the one that was
    // quoted is kept as typed.
    for (const char* operand : line.operands)
        as_typed.push_back(quoted.count(operand) > 0);
    if (!expand_operands(line.operands, as_typed, list_directory, nullptr, expanded))
        return line;
    line = with_operands(std::move(line), expanded->operands);
    // Set after with_operands has produced the new line. These are the same pointers that stand in
    // its operands, which the search in reported_unmatched relies on.
    line.unmatched = expanded->unmatched;
    return line;
}

bool reported_unmatched(const CommandLine& line, const char* operand)
{
    if (std::find(line.unmatched.begin(), line.unmatched.end(), operand) == line.unmatched.end())
        return false;
    report(operand, "no file matches");
    return true;
}

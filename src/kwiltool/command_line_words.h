// A Windows command line split into its arguments as the C runtime splits
// it, with the one fact the split loses: whether an argument stood in
// double quotes, which takes it as it stands rather than as a pattern.
// Pure.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct CommandWord {
    std::string text;
    bool quoted;  // a double quote of it opened or closed a quoted part
};

// What a pair of double quotes within a quoted part does: today's runtime
// takes it as one quote, the part going on; older ones as one quote that
// ends the part.
enum class DoubledQuote { goes_on, ends_part };

// Splits line as the C runtime splits a program's command line: the
// program's name first, up to a blank outside quotes, its quotes dropped
// and its backslashes as they are; then arguments between blanks (spaces
// and tabs) outside quotes, where 2n backslashes before a double quote give
// n and the quote opens or closes a quoted part, 2n + 1 give n and a quote
// of the text, other backslashes stay, and a doubled quote in a quoted part
// does as rule says.
std::vector<CommandWord> split_command_line(std::string_view line, DoubledQuote rule);

// Stores in *quoted the arguments of argv (argc of them, argv[0] the
// program) that stood in double quotes on line, the command line the C
// runtime split argv from, by their pointers: line split by today's rule,
// or by the older one where only that gives argv. Returns false, with
// *quoted left empty, when neither split gives argv: no argument is then
// known to be unquoted.
bool find_quoted_arguments(std::string_view line, int argc, char* const* argv,
                           std::unordered_set<const char*>* quoted);

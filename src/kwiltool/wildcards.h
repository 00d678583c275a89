// kwiltool's operands with their wildcards expanded, where no shell does it
// (Windows' cmd.exe and PowerShell hand a program "card\*.kwl" as typed),
// as Windows programs that the C runtime's expansion is linked into have
// it done: an operand that holds "*" or "?" and was not quoted is replaced
// by the paths of the entries its directory holds whose names it matches.
// Matching and expanding are pure, over a listing the caller hands in;
// only with_operands_expanded lists directories.
#pragma once

#include <list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kwiltool/arguments.h"

// True when operand is a pattern: it holds "*" or "?", and does not begin
// with "\\?\", whose "?" is part of the prefix and which takes the rest of
// the path as it stands.
bool is_wildcard_pattern(std::string_view operand);

// True when name, one entry's name, matches pattern, a last component: "*"
// stands for any characters, none too, and "?" for one (a UTF-8 sequence),
// letters in any case of ASCII; a pattern that ends in ".*" also matches
// what it matches without them ("*.*" any name, "notes.*" notes), and one
// that ends in "." matches only names without an extension ("*." noext),
// as Windows' own matching has it.
bool pattern_matches(std::string_view pattern, std::string_view name);

// Lists the names of the entries in directory ("" for the current one),
// but for "." and ".."; false when it cannot be listed.
using ListNames = bool (*)(void* context, const std::string& directory,
                           std::vector<std::string>* names);

// Operands expanded, and the patterns among them that matched nothing.
// Made empty without the heap, so that a run that expands nothing takes
// none for it.
struct ExpandedOperands {
    std::list<std::string> paths;   // the matches, which operands point into
    std::vector<char*> operands;    // each operand, or in a pattern's place its matches
    std::vector<char*> unmatched;   // patterns left as they stand in operands
};

// Expands into *expanded each of operands that is a pattern and not
// as_typed (as_typed[i] for operands[i]: it stood in double quotes): its
// directory part as typed (up to its last separator, or after a drive's
// colon) before each name the listing of that directory gives that its
// last component matches, in byte order of the names. Wildcards count in
// the last component alone: a pattern with one before it matches nothing.
// A pattern that matches nothing stays, listed as unmatched; a match that
// would read as "-", standard input, is given as "./-". Returns false when
// no operand was a pattern (*expanded is then the operands as they are).
bool expand_operands(std::span<char*> operands, const std::vector<bool>& as_typed,
                     ListNames list, void* context, ExpandedOperands* expanded);

// Stores in *quoted the arguments of argv (argc of them) that the user
// quoted, by pointer, to be asked before getopt_long moves them: true
// where this system leaves wildcards to the program (Windows); false where
// a shell expands them, or where which were quoted cannot be told. Takes
// no memory where a shell expands them; elsewhere may throw std::bad_alloc.
bool wildcards_to_expand(int argc, char* const* argv, std::unordered_set<const char*>* quoted);

// line, as parse_command_line read it, with the operands of pack, check,
// unpack and list expanded by the directories' listings (the quoted ones
// taken as they stand) and its usage checked again over them, as over
// operands expanded before it was read. expanded holds what the line's
// operands then point into.
CommandLine with_operands_expanded(CommandLine line, const std::unordered_set<const char*>& quoted,
                                   ExpandedOperands* expanded);

// When operand is one of line's patterns that matched nothing, reports it
// ("PATTERN: no file matches"), a failure of that operand, and returns
// true.
bool reported_unmatched(const CommandLine& line, const char* operand);

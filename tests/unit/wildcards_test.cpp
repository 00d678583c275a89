/*
 * Checks how wildcard operands are recognised, matched against names and replaced by the names
 * they match. Matching and recognition are tested directly on strings. Expansion runs through the
 * expand helper, which hands expand_operands a callback that reads a Listing in memory, so no test
 * touches the disk. Results are compared by text where new names appear, and by pointer where an
 * operand must come through as the same word.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kwiltool/wildcards.h"

namespace {

TEST(Wildcards, MatchNamesAsWindowsProgramsDo)
{
    struct MatchCase {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const std::vector<MatchCase> cases = {
        {"*.kwl", "notes.kwl", true},
        {"*.kwl", "NOTES.KWL", true},          // in any letter case
        {"*.KWL", "a.b.kwl", true},
        {"*.kwl", "notes.kwl.txt", false},
        {"*.kwl", ".kwl", true},
        {"*.kwl", "kwl", false},
        {"?.kwl", "a.kwl", true},
        {"?.kwl", "ab.kwl", false},
        {"?.kwl", ".kwl", false},
        {"?.kwl", "\xC3\xA9.kwl", true},       // "?" is one character, not one byte
        {"??.kwl", "\xC3\xA9.kwl", false},
        {"*\xC3\xA9*", "caf\xC3\xA9s", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXcYb", false},
        {"*", "anything", true},
        {"**", "", true},
        {"*x", "", false},
        {"copy?", "copy", false},
        // ".*" at the end also matches no extension at all.
        {"*.*", "README", true},
        {"*.*", "notes.txt", true},
        {"notes.*", "notes", true},
        {"notes.*", "notes.txt", true},
        {"notes.*", "notesXtxt", false},
        // "." at the end matches a name without an extension alone.
        {"*.", "noext", true},
        {"*.", "notes.txt", false},
        {"no?xt.", "noext", true},
        {"*.txt", "notes.txt.", false},
    };
    for (const MatchCase& c : cases) {
        // Names the pair in a failure message, since every case shares one EXPECT line, and the
        // loop goes on after a failure.
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(pattern_matches(c.pattern, c.name), c.matches);
    }
}

TEST(Wildcards, TellAPatternFromAVerbatimPath)
{
    EXPECT_TRUE(is_wildcard_pattern("card\\*.kwl"));
    EXPECT_TRUE(is_wildcard_pattern("?.kwl"));
    EXPECT_TRUE(is_wildcard_pattern("C:\\cards\\*"));
    EXPECT_FALSE(is_wildcard_pattern("notes.kwl"));
    // The verbatim prefix itself contains a "?", which must not count as a wildcard; the next line
    // shows that even a star after the prefix does not.
    EXPECT_FALSE(is_wildcard_pattern("\\\\?\\C:\\card\\a.kwl"));
    EXPECT_FALSE(is_wildcard_pattern("\\\\?\\C:\\card\\*.kwl"));
}

// Directories by path as a pattern spells them, and what each holds.
using Listing = std::map<std::string, std::vector<std::string>>;

// Stands in for reading a directory. The lookup is by exact spelling, separator included, so
// "card\\" is found and "card" is not; an unknown directory returns false and leaves names
// untouched.
bool list_from(void* context, const std::string& directory, std::vector<std::string>* names)
{
    const auto& listing = *static_cast<const Listing*>(context);
    auto found = listing.find(directory);
    if (found == listing.end())
        return false;
    *names = found->second;
    return true;
}

// Copies the words behind the pointers, so that a comparison looks at text and not at addresses.
std::vector<std::string> texts(const std::vector<char*>& pointers)
{
    return {pointers.begin(), pointers.end()};
}

// operands point into the strings of words, so words must not change once they are set, and a copy
// of the struct would still point at the original's strings. any is what expand_operands returned.
struct Expansion {
    std::vector<std::string> words;
    std::vector<char*> operands;
    ExpandedOperands expanded;
    bool any;
};

std::unique_ptr<Expansion> expand(std::vector<std::string> words, const std::vector<bool>& as_typed,
                                  const Listing& listing)
{
    auto expansion = std::make_unique<Expansion>();
    // The words are moved to their final place before any pointer is taken; pointers into the
    // parameter's short strings could dangle once it is gone.
    expansion->words = std::move(words);
    for (std::string& word : expansion->words)
        expansion->operands.push_back(word.data());
    // The cast only gets the listing through the callback's void pointer; list_from reads it as
    // const again. as_typed carries one flag for each operand.
    expansion->any = expand_operands(expansion->operands, as_typed, list_from,
                                     const_cast<Listing*>(&listing), &expansion->expanded);
    return expansion;
}

TEST(Wildcards, ExpandEachPatternInPlaceInOrderOfName)
{
    // The keys cover a directory with its separator, none at all, a bare drive, and mixed
    // separators, each of which must be kept in front of the matches as typed.
    const Listing listing = {
        {"card\\", {"song.kwl", "Copy.kwl", "notes.txt", "a.kwl", "sub"}},
        {"", {"b.kwl", "a.kwl", "-", "-x.kwl"}},
        {"C:", {"c.kwl"}},
        {"..\\back/", {"z.kwl"}},
    };
    // Seven words become fourteen: "card\\*.kwl" yields three, dropping notes.txt and sub, "*.kwl"
    // three and "*" four, while the other four words give one each. Overlapping patterns repeat
    // names, as a.kwl shows.
    auto e = expand({"first", "card\\*.kwl", "*.kwl", "C:*.kwl", "..\\back/?.KWL", "*", "last"},
                    std::vector<bool>(7, false), listing);
    EXPECT_TRUE(e->any);
    // Byte order: upper case first. A match that reads as standard input
    // is given with its directory; a name like an option stays a name.
    EXPECT_EQ(texts(e->expanded.operands),
              (std::vector<std::string>{"first", "card\\Copy.kwl", "card\\a.kwl",
                                        "card\\song.kwl", "-x.kwl", "a.kwl", "b.kwl",
                                        "C:c.kwl", "..\\back/z.kwl", "./-", "-x.kwl",
                                        "a.kwl", "b.kwl", "last"}));
    EXPECT_TRUE(e->expanded.unmatched.empty());
    // Operands that are no pattern stay the very same words.
    EXPECT_EQ(e->expanded.operands.front(), e->operands.front());
    EXPECT_EQ(e->expanded.operands.back(), e->operands.back());
}

TEST(Wildcards, KeepQuotedAndUnmatchedPatternsAsTheyStand)
{
    const Listing listing = {{"card\\", {"a.kwl"}}, {"", {"card"}}};
    // The first two words are equal, but only the first is flagged as typed, so it alone stays a
    // pattern. The last three fail differently: no name fits, the directory cannot be listed, and
    // the star stands in the directory part, where it is not expanded although "card" exists.
    auto e = expand({"card\\*.kwl", "card\\*.kwl", "card\\*.zip", "nowhere\\*.kwl", "*\\a.kwl"},
                    {true, false, false, false, false}, listing);
    EXPECT_TRUE(e->any);
    EXPECT_EQ(texts(e->expanded.operands),
              (std::vector<std::string>{"card\\*.kwl", "card\\a.kwl", "card\\*.zip",
                                        "nowhere\\*.kwl", "*\\a.kwl"}));
    // A pattern that matched nothing is the operand itself, by pointer.
    EXPECT_EQ(e->expanded.unmatched,
              (std::vector<char*>{e->operands[2], e->operands[3], e->operands[4]}));
    EXPECT_EQ(e->expanded.operands[0], e->operands[0]);
}

TEST(Wildcards, LeaveOperandsWithoutPatternsAlone)
{
    // Neither word is flagged as typed, so the second is left alone for its verbatim prefix,
    // despite the "?" in its name.
    auto e = expand({"a.kwl", "\\\\?\\C:\\x?.kwl"}, {false, false}, Listing{});
    EXPECT_FALSE(e->any);
    // Comparing vectors of char* compares addresses, so this demands the very same words and not
    // equal copies.
    EXPECT_EQ(e->expanded.operands, e->operands);
    EXPECT_TRUE(e->expanded.unmatched.empty());
}

} // namespace

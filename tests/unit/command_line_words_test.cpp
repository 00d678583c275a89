#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "kwiltool/command_line_words.h"

namespace {

struct Word {
    std::string text;
    bool quoted;
};

std::vector<Word> words_of(const std::vector<CommandWord>& words)
{
    std::vector<Word> plain;
    for (const CommandWord& word : words)
        plain.push_back({word.text, word.quoted});
    return plain;
}

bool operator==(const Word& a, const Word& b)
{
    return a.text == b.text && a.quoted == b.quoted;
}

void PrintTo(const Word& word, std::ostream* out)
{
    *out << '<' << word.text << '>' << (word.quoted ? " quoted" : "");
}

TEST(CommandLineWords, SplitAsTheCRuntimeSplitsThem)
{
    // Each line after the program's name "k", split by today's rule; the
    // cases were checked against the runtime's own argv.
    struct SplitCase {
        const char* line;
        std::vector<Word> words;
    };
    const std::vector<SplitCase> cases = {
        {"k card\\*.kwl", {{"card\\*.kwl", false}}},
        {"k \"card\\*.kwl\"", {{"card\\*.kwl", true}}},
        {"k a \t b", {{"a", false}, {"b", false}}},
        {"k \"a b\" c", {{"a b", true}, {"c", false}}},
        {"k x\"*\".kwl", {{"x*.kwl", true}}},
        {"k \"\"", {{"", true}}},
        {"k a\\\\b", {{"a\\\\b", false}}},              // backslashes alone stay
        {"k a\\\"b", {{"a\"b", false}}},                // an escaped quote is text
        {"k \"a\\\\\" b", {{"a\\", true}, {"b", false}}},  // 2n: n, and the quote closes
        {"k \"a\\\\\\\" b\"", {{"a\\\" b", true}}},      // 2n + 1: n and a quote
        {"k \"d\"\"e\"", {{"d\"e", true}}},
        {"k \"a\"\"b c\"", {{"a\"b c", true}}},          // a doubled quote: the part goes on
        {"k tail\\", {{"tail\\", false}}},
        {"k \"open to the end", {{"open to the end", true}}},
        {"k   ", {}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<Word> expected{{"k", false}};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(words_of(split_command_line(c.line, DoubledQuote::goes_on)), expected);
    }
}

TEST(CommandLineWords, TheProgramsNameTakesNoEscapes)
{
    EXPECT_EQ(words_of(split_command_line("\"C:\\Program Files\\k.exe\" x", DoubledQuote::goes_on)),
              (std::vector<Word>{{"C:\\Program Files\\k.exe", true}, {"x", false}}));
    EXPECT_EQ(words_of(split_command_line("C:\\tools\\k.exe\\\"a b", DoubledQuote::goes_on)),
              (std::vector<Word>{{"C:\\tools\\k.exe\\a b", true}}));
}

TEST(CommandLineWords, AnOlderRuntimeEndsAQuotedPartAtADoubledQuote)
{
    EXPECT_EQ(words_of(split_command_line("k \"a\"\"b c\"", DoubledQuote::ends_part)),
              (std::vector<Word>{{"k", false}, {"a\"b", true}, {"c", true}}));
}

TEST(CommandLineWords, FindsTheQuotedArgumentsOfArgvByTheRuleThatGivesIt)
{
    std::string words[] = {"k", "list", "a\"b", "c", "*.kwl"};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(),
                    words[4].data()};
    std::unordered_set<const char*> quoted;
    // Only the older rule gives this argv from this line.
    ASSERT_TRUE(find_quoted_arguments("k list \"a\"\"b c *.kwl", 5, argv, &quoted));
    EXPECT_EQ(quoted, (std::unordered_set<const char*>{argv[2]}));
    ASSERT_TRUE(find_quoted_arguments("k list a\\\"b c *.kwl", 5, argv, &quoted));
    EXPECT_TRUE(quoted.empty());
    // A line that is not the one argv came from tells nothing.
    EXPECT_FALSE(find_quoted_arguments("k list \"*.kwl\"", 5, argv, &quoted));
    EXPECT_TRUE(quoted.empty());
}

} // namespace

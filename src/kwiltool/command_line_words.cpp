/*
 * Splits a command line in one pass from left to right, an index handed from word to word, and
 * notes which words had double quotes. The split is checked against the argv the program was
 * given: only when the count and every text agree are the quoted flags carried over to argv's
 * pointers. Since runtimes differ on doubled quotes, both rules are tried in turn.
 */
#include "kwiltool/command_line_words.h"

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The program's name from *at on: no backslash escapes anything in it.
CommandWord program_name(std::string_view line, std::size_t* at)
{
    CommandWord word{"", false};
    bool in_quotes = false;
    // A blank ends the name only outside quotes, and an unclosed quote runs to the end of the
    // line. As backslashes are plain here, "C:\my dir\" closes at its last quote.
    for (; *at < line.size() && (in_quotes || !is_blank(line[*at])); ++*at) {
        if (line[*at] == '"') {
            in_quotes = !in_quotes;
            word.quoted = true;
        } else {
            word.text += line[*at];
        }
    }
    return word;
}

// The argument from *at on, which is no blank, up to the blank that ends it.
CommandWord argument(std::string_view line, std::size_t* at, DoubledQuote rule)
{
    CommandWord word{"", false};
    bool in_quotes = false;
    std::size_t& i = *at;
    while (i < line.size() && (in_quotes || !is_blank(line[i]))) {
        std::size_t backslashes = 0;
        while (i < line.size() && line[i] == '\\') {
            ++backslashes;
            ++i;
        }
        bool quote = i < line.size() && line[i] == '"';
        // Before a quote, each pair of backslashes gives one: three before a quote add one
        // backslash here, and the odd one left over makes the quote part of the text.
        word.text.append(quote ? backslashes / 2 : backslashes, '\\');
        if (!quote) {
            // After backslashes without a quote, nothing more is taken in this round: the next
            // character may be a blank, which the loop's condition must see.
            if (backslashes == 0)
                word.text += line[i++];
            continue;
        }
        ++i;
        if (backslashes % 2 == 1) {
            word.text += '"';
            continue;
        }
        word.quoted = true;
        // With "a""b c", goes_on keeps the part open and gives the one word a"b c; ends_part
        // closes it, so the blank ends the word at a"b.
        if (in_quotes && i < line.size() && line[i] == '"') {
            word.text += '"';
            ++i;
            in_quotes = rule == DoubledQuote::goes_on;
        } else {
            in_quotes = !in_quotes;
        }
    }
    return word;
}

// True when words are argv's, text for text.
bool same_words(const std::vector<CommandWord>& words, int argc, char* const* argv)
{
    if (words.size() != static_cast<std::size_t>(argc))
        return false;
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i].text != argv[i])
            return false;
    return true;
}

} // namespace

std::vector<CommandWord> split_command_line(std::string_view line, DoubledQuote rule)
{
    std::size_t at = 0;
    std::vector<CommandWord> words{program_name(line, &at)};
    while (true) {
        while (at < line.size() && is_blank(line[at]))
            ++at;
        if (at == line.size())
            return words;
        // at stands on a character that is no blank, so argument always moves it forward and the
        // loop ends.
        words.push_back(argument(line, &at, rule));
    }
}

bool find_quoted_arguments(std::string_view line, int argc, char* const* argv,
                           std::unordered_set<const char*>* quoted)
{
    quoted->clear();
    for (DoubledQuote rule : {DoubledQuote::goes_on, DoubledQuote::ends_part}) {
        std::vector<CommandWord> words = split_command_line(line, rule);
        if (!same_words(words, argc, argv))
            continue;
        // The set holds argv's own pointers, so membership goes by address: two arguments of equal
        // text are told apart.
        for (std::size_t i = 0; i < words.size(); ++i)
            if (words[i].quoted)
                quoted->insert(argv[i]);
        return true;
    }
    return false;
}

/*
 * Checks how a kwiltool command line is turned into a command, its requests and its operands, or
 * into a usage error. The tests are mostly tables: a row gives the words typed and the outcome
 * expected, and parse() builds an argv from them and runs parse_command_line on it. What comes
 * back points into that argv, so the Typed object that holds both has to outlive the checks made
 * on it. Small helpers then turn operands and errors into strings and compare the fields that
 * requests have in common. The last two tests go beyond a single parse: one parses a second line
 * after an interrupted first, the other swaps the operands of a line already read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kwiltool/arguments.h"

namespace {

// Handed to the parser as the processor count in place of the machine's own, so the expected
// thread counts are the same wherever the tests run: with 4, both "-T0" and "--threads=5" give 4.
constexpr unsigned kProcessors = 4;

// A usage error's words, as kwiltool prints them before its hint.
std::string words_of(const UsageMessage& message)
{
    // A line that was accepted has no format, and its error reads as an empty string. That lets
    // two accepted lines compare equal by their words, and lets a failed ASSERT print this
    // unconditionally.
    if (message.format == nullptr)
        return {};
    // The precision of a "%.*s" is read as an int, so the size has to be cast before it goes
    // through the variable arguments. Passing the length along with the pointer also means that
    // the text needs no terminator of its own.
    auto length = static_cast<int>(message.text.size());
    // With no buffer and a size of 0, snprintf writes nothing and returns the length the text
    // would have, without its terminator. The same three arguments go to every format in the same
    // order; a format that uses fewer, such as a plain "missing command", ignores the rest.
    int size =
        std::snprintf(nullptr, 0, message.format, length, message.text.data(), message.why);
    std::string words(static_cast<std::size_t>(size), '\0');
    // One more than size() gives snprintf room for its terminator, which lands on the null that
    // std::string already keeps after its last character. Without the + 1 the last character of
    // the message would be cut off.
    std::snprintf(words.data(), words.size() + 1, message.format, length, message.text.data(),
                  message.why);
    return words;
}

// A command line as typed after "kwiltool", kept alive with what
// parse_command_line read of it: operands and values point into it.
struct Typed {
    // Owns the characters that argv points to. Nothing may be added or changed here once argv is
    // filled.
    std::vector<std::string> words;
    // The pointers are to writable characters and the array itself can be reordered, as
    // getopt_long does when it moves options ahead of operands. The order after a parse may
    // therefore differ from that of words.
    std::vector<char*> argv;
    CommandLine line;
};

// The result lives on the heap and is handed over by pointer, so the strings, argv and line stay
// together at one address for as long as the caller holds it. The value of KWIL_THREADS comes in
// as an argument, null where a test sets none, so no test has to change the real environment.
std::unique_ptr<Typed> parse(const std::vector<std::string>& words,
                             const char* threads_variable = nullptr)
{
    auto typed = std::make_unique<Typed>();
    // Stands at argv[0], where a program's own name goes; the words of the test start at argv[1].
    typed->words.push_back("kwiltool");
    typed->words.insert(typed->words.end(), words.begin(), words.end());
    // Pointers are taken after the last word is in place. Had words still been growing, a
    // reallocation would move the strings, and a short string that keeps its characters inside
    // itself would leave a dangling pointer behind. The loop variable must be a reference for the
    // same reason: a copy would be gone after its turn.
    for (std::string& word : typed->words)
        typed->argv.push_back(word.data());
    // C promises that argv[argc] is null, and a parser may rely on it. The count passed below
    // comes from words, not from argv, so this entry is not counted as an argument.
    typed->argv.push_back(nullptr);
    typed->line = parse_command_line(static_cast<int>(typed->words.size()), typed->argv.data(),
                                     {kProcessors, threads_variable});
    return typed;
}

std::vector<std::string> operands_of(const CommandLine& line)
{
    // Builds strings from the pointers, so that operands are compared by their text and not by
    // their addresses.
    return {line.operands.begin(), line.operands.end()};
}

// What pack and unpack share of their options: where their outputs go and
// what they tell.
struct Outputs {
    // Stays null when the output is standard output: "-o -" is expected to set to_stdout and leave
    // no file name here, while "-o ./-" gives the name "./-".
    const char* output = nullptr;
    const char* dir = nullptr;
    bool force = false;
    bool to_stdout = false;
    bool verbose = false;
};

// A template because the requests of pack, unpack and recover are checked by the names of their
// fields. Any request passed here needs output, dir, force, to_stdout, verbose and a run that can
// be compared with nullptr.
template <typename Request>
void expect_outputs(const Request& request, const Outputs& expected)
{
    // EXPECT_STREQ compares the characters and takes two nulls as equal, but a null and an empty
    // string as different. An option that was not given is thus told apart from one given an empty
    // value.
    EXPECT_STREQ(request.output, expected.output);
    EXPECT_STREQ(request.dir, expected.dir);
    EXPECT_EQ(request.force, expected.force);
    EXPECT_EQ(request.to_stdout, expected.to_stdout);
    EXPECT_EQ(request.verbose, expected.verbose);
    // What a run fills in is not the command line's.
    EXPECT_EQ(request.run, nullptr);
}

TEST(CommandLine, RefusesWhatMakesNoRunInTheWordsOfItsUsageError)
{
    // Rows are filled by position, so the order of these fields matters. The error comes before
    // threads_variable because few rows set the latter.
    struct Case {
        std::vector<std::string> words;
        // The whole message, compared exactly. A changed word in the parser's formats shows up
        // here as a failure.
        std::string error;
        const char* threads_variable = nullptr;
    };
    // Many rows also fix which refusal wins when a line breaks several rules. A bare "pack" with
    // KWIL_THREADS "1.5" is refused for the variable, not for its lack of a SOURCE. "-r x -o -"
    // gets the message of -r, not that of -c, and "- - --name n" is told of the repeated "-"
    // before --name is judged. In "-109c" the digits up to the c are taken as one number, so '109'
    // is reported. An abbreviation is reported by its full name, "--lev" as '--level', unless it
    // is ambiguous: "--n" fits both --name and --note.
    const std::vector<Case> cases = {
        {{}, "missing command"},
        {{"convert", "x.bin"}, "unknown command 'convert'"},
        {{"fo\x1bo"}, "unknown command 'fo\x1bo'"},  // escaped when printed, not here
        {{"--quiet", "check", "a.kwl"}, "unknown option '--quiet'"},
        {{"-l", "9", "pack", "x.bin"}, "unknown option '-l'"},
        {{"--vers=1"}, "option '--version' takes no value"},
        // Options: unknown, ambiguous, with or without the value they need.
        {{"pack", "x.bin", "-x"}, "unknown option '-x'"},
        {{"pack", "x.bin", "-fx"}, "unknown option '-x'"},
        {{"pack", "--note=n", "-xf", "x.bin"}, "unknown option '-x'"},
        {{"pack", "x.bin", "--bogus"}, "unknown option '--bogus'"},
        {{"pack", "x.bin", "--bogus=1"}, "unknown option '--bogus'"},
        {{"pack", "x.bin", "--force=yes"}, "option '--force' takes no value"},
        {{"pack", "x.bin", "--fast=1"}, "option '--fast' takes no value"},
        {{"pack", "x.bin", "--n", "v"}, "option '--n' is ambiguous"},
        {{"pack", "x.bin", "--f"}, "option '--f' is ambiguous"},
        {{"pack", "x.bin", "-l"}, "option '-l' needs a value"},
        {{"pack", "x.bin", "-fl"}, "option '-l' needs a value"},
        {{"pack", "x.bin", "--level"}, "option '--level' needs a value"},
        {{"pack", "x.bin", "--lev"}, "option '--level' needs a value"},
        {{"check", "a.kwl", "-f"}, "unknown option '-f'"},
        {{"check", "a.kwl", "-9"}, "unknown option '-9'"},
        {{"list", "a.kwl", "-q"}, "unknown option '-q'"},
        // --json is check's and list's alone.
        {{"pack", "x.bin", "--json"}, "unknown option '--json'"},
        {{"unpack", "a.kwl", "--json"}, "unknown option '--json'"},
        {{"--json", "list", "a.kwl"}, "unknown option '--json'"},
        {{"list", "a.kwl", "--json=yes"}, "option '--json' takes no value"},
        {{"unpack", "a.kwl", "-C"}, "option '-C' needs a value"},
        {{"unpack", "a.kwl", "--name=n"}, "unknown option '--name'"},
        // Values.
        {{"pack", "x.bin", "-l", "10"}, "level must be 0 to 9, not '10'"},
        {{"pack", "x.bin", "-l9x"}, "level must be 0 to 9, not '9x'"},
        {{"pack", "x.bin", "--level="}, "level must be 0 to 9, not ''"},
        {{"pack", "x.bin", "--note", "-h", "--level", "-h"}, "level must be 0 to 9, not '-h'"},
        {{"pack", "x.bin", "-T", "x"}, "threads must be a number, not 'x'"},
        {{"pack", "x.bin", "-T", "-1"}, "threads must be a number, not '-1'"},
        {{"pack", "x.bin", "-T", "+2"}, "threads must be a number, not '+2'"},
        {{"pack", "x.bin", "-T", "0x10"}, "threads must be a number, not '0x10'"},
        {{"pack", "x.bin", "--threads="}, "threads must be a number, not ''"},
        {{"pack", "x.bin", "-T", "99999999999999999999x"},
         "threads must be a number, not '99999999999999999999x'"},
        // A level is one digit, however it is typed: digits side by side are
        // a number, not levels one after another.
        {{"pack", "x.bin", "-10"}, "level must be 0 to 9, not '10'"},
        {{"pack", "-19", "x.bin"}, "level must be 0 to 9, not '19'"},
        {{"pack", "x.bin", "-vf19"}, "level must be 0 to 9, not '19'"},
        {{"pack", "x.bin", "-109c"}, "level must be 0 to 9, not '109'"},
        {{"pack", "x.bin", "-c09"}, "level must be 0 to 9, not '09'"},
        {{"pack", "-1", "-10", "x.bin"}, "level must be 0 to 9, not '10'"},
        {{"pack", "x.bin", "y.bin", "-10"}, "level must be 0 to 9, not '10'"},
        {{"pack", "-l5", "-f", "x.bin", "-9", "-25"}, "level must be 0 to 9, not '25'"},
        {{"pack", "x.bin", "--level=10"}, "level must be 0 to 9, not '10'"},
        // The stored name and the note, by the header's fields and the names
        // kwil2file accepts.
        {{"pack", "x.bin", "--name", std::string(32, 'n')},
         "name must be at most 31 bytes, not '" + std::string(32, 'n') + "'"},
        {{"pack", "x.bin", "--note", std::string(56, 'm')},
         "note must be at most 55 bytes, not '" + std::string(56, 'm') + "'"},
        {{"pack", "x.bin", "--name", "../evil"},
         "name '../evil' would be refused by kwil2file: "
         "it must name a file below the current directory"},
        {{"pack", "x.bin", "--name=/etc/x"},
         "name '/etc/x' would be refused by kwil2file: "
         "it must name a file below the current directory"},
        {{"pack", "x.bin", "--name="},
         "name '' would be refused by kwil2file: "
         "it must name a file below the current directory"},
        {{"pack", "x.bin", "--name", "a/."},
         "name 'a/.' would be refused by kwil2file: "
         "it must name a file below the current directory"},
        {{"pack", "-", "--name", "../x", "-l", "a"},
         "name '../x' would be refused by kwil2file: "
         "it must name a file below the current directory"},
        // The first refusal decides, before a later --help.
        {{"pack", "x.bin", "-l", "a", "--help"}, "level must be 0 to 9, not 'a'"},
        {{"check", "a.kwl", "-x", "-h"}, "unknown option '-x'"},
        // KWIL_THREADS counts where -T gives no count.
        {{"pack", "x.bin"}, "KWIL_THREADS must be a number of threads, not 'x'", "x"},
        {{"pack", "x.bin"}, "KWIL_THREADS must be a number of threads, not ' 2'", " 2"},
        {{"pack"}, "KWIL_THREADS must be a number of threads, not '1.5'", "1.5"},
        // Operands, and the options that go with them.
        {{"pack"}, "pack needs a SOURCE file"},
        {{"pack", "-f"}, "pack needs a SOURCE file"},
        {{"pack", "x.bin", "y.bin", "-o", "z.kwl"}, "-o takes one SOURCE only"},
        {{"pack", "x.bin", "-c", "-o", "z.kwl"}, "-c (or -o -) takes one SOURCE and no -C or other -o"},
        {{"pack", "x.bin", "-c", "-C", "d"}, "-c (or -o -) takes one SOURCE and no -C or other -o"},
        {{"pack", "x.bin", "y.bin", "-c"}, "-c (or -o -) takes one SOURCE and no -C or other -o"},
        {{"pack", "x.bin", "y.bin", "-o", "-"}, "-c (or -o -) takes one SOURCE and no -C or other -o"},
        {{"pack", "x.bin", "-o-", "-C", "d"}, "-c (or -o -) takes one SOURCE and no -C or other -o"},
        {{"pack", "x.bin", "-o", "z.kwl", "--output=-"},
         "-c (or -o -) takes one SOURCE and no -C or other -o"},
        {{"pack", "-r", "x", "-o", "z.kwl"}, "-r takes no -o or -c"},
        {{"pack", "-r", "x", "-c"}, "-r takes no -o or -c"},
        {{"pack", "-r", "x", "-o", "-"}, "-r takes no -o or -c"},
        {{"pack", "-", "-", "--name", "n"}, "'-' (standard input) as SOURCE more than once"},
        {{"pack", "x.bin", "-"}, "'-' as SOURCE takes a run of its own, with --name"},
        {{"pack", "-"}, "'-' as SOURCE needs --name"},
        {{"pack", "x.bin", "y.bin", "--name", "n"}, "--name takes one SOURCE and no -r"},
        {{"pack", "-r", "x.bin", "--name", "n"}, "--name takes one SOURCE and no -r"},
        {{"unpack"}, "unpack needs a CONTAINER file"},
        {{"unpack", "a.kwl", "a.kwl", "-o", "x"}, "-o takes one CONTAINER only"},
        {{"unpack", "a.kwl", "-c", "-o", "x"}, "-c (or -o -) excludes -C and any other -o"},
        {{"unpack", "a.kwl", "-c", "-C", "."}, "-c (or -o -) excludes -C and any other -o"},
        {{"unpack", "a.kwl", "-o", "-", "-C", "."}, "-c (or -o -) excludes -C and any other -o"},
        {{"unpack", "a.kwl", "-o", "x", "-o-"}, "-c (or -o -) excludes -C and any other -o"},
        {{"unpack", "-", "-"}, "'-' (standard input) as CONTAINER more than once"},
        {{"recover"}, "recover needs a CONTAINER file"},
        {{"recover", "a.kwl", "b.kwl", "-o", "x"}, "-o takes one CONTAINER only"},
        {{"recover", "a.kwl", "-c", "-C", "."}, "-c (or -o -) excludes -C and any other -o"},
        {{"recover", "-", "-"}, "'-' (standard input) as CONTAINER more than once"},
        {{"recover", "a.kwl", "b.kwl", "--name", "n"},
         "--name takes one CONTAINER and no -o or -c"},
        {{"recover", "a.kwl", "-c", "--name", "n"}, "--name takes one CONTAINER and no -o or -c"},
        {{"recover", "a.kwl", "-o", "x", "--name", "n"},
         "--name takes one CONTAINER and no -o or -c"},
        // The name rule a stored name is judged by, before anything is read.
        {{"recover", "a.kwl", "--name", "../x"},
         "name '../x' is refused: it must name a file below the output directory"},
        {{"recover", "a.kwl", "--name="},
         "name '' is refused: it must name a file below the output directory"},
        {{"recover", "a.kwl", "-q"}, "unknown option '-q'"},
        {{"recover", "a.kwl", "--json"}, "unknown option '--json'"},
        {{"recover", "a.kwl", "--note", "n"}, "unknown option '--note'"},
        {{"check"}, "check needs a CONTAINER file"},
        {{"check", "-q"}, "check needs a CONTAINER file"},
        {{"check", "-", "a.kwl", "-"}, "'-' (standard input) as CONTAINER more than once"},
        {{"list"}, "list needs a CONTAINER file"},
        {{"list", "-", "-"}, "'-' (standard input) as CONTAINER more than once"},
        {{"help", "convert"}, "unknown command 'convert'"},
        {{"help", "pack", "check"}, "unexpected argument 'check'"},
        {{"help", "-x"}, "unknown option '-x'"},
    };
    for (const Case& c : cases) {
        // Rows have no names, so the words themselves are printed with a failure to tell which row
        // it was.
        SCOPED_TRACE(testing::PrintToString(c.words));
        auto typed = parse(c.words, c.threads_variable);
        // EXPECT rather than ASSERT, so a row that fails does not keep the rest of the table from
        // being checked. A line accepted by mistake then also fails below, with empty words.
        EXPECT_EQ(typed->line.command, Command::usage_error);
        EXPECT_EQ(words_of(typed->line.error), c.error);
    }
}

TEST(CommandLine, AsksForAHelpOrTheVersionWhereAnOptionCanStand)
{
    struct Case {
        std::vector<std::string> words;
        Command command;
        // The command whose help is asked for, or Command::help when it is the general one. Rows
        // that expect the version leave it at this default, even where a command was named first,
        // as in "pack -V".
        Command topic = Command::help;
    };
    // The first option that asks for help or the version ends the reading: "pack -h -l a" is a
    // request for help although the level "a" would be refused, and "--version -x" never gets to
    // the unknown -x. In a bundle such as "-qh" the letters before it are read first. The word
    // "help" may have its topic on either side of an option, so "help -h pack" and "help pack
    // --help" both give pack.
    const std::vector<Case> cases = {
        {{"--help"}, Command::help},
        {{"-h"}, Command::help},
        {{"--he"}, Command::help},
        {{"-h", "pack"}, Command::help},
        {{"-V"}, Command::version},
        {{"--version", "-x"}, Command::version},
        {{"help"}, Command::help},
        {{"help", "help"}, Command::help},
        {{"help", "--help"}, Command::help},
        {{"help", "-h", "pack"}, Command::help, Command::pack},
        {{"help", "--", "pack"}, Command::help, Command::pack},
        {{"help", "pack", "--help"}, Command::help, Command::pack},
        {{"help", "check"}, Command::help, Command::check},
        {{"help", "unpack"}, Command::help, Command::unpack},
        {{"help", "list"}, Command::help, Command::list},
        {{"help", "-V"}, Command::version},
        {{"pack", "--help"}, Command::help, Command::pack},
        {{"pack", "x.bin", "-fh"}, Command::help, Command::pack},
        {{"pack", "-h", "-l", "a"}, Command::help, Command::pack},
        {{"pack", "-V"}, Command::version},
        {{"check", "-h"}, Command::help, Command::check},
        {{"check", "a.kwl", "-qh"}, Command::help, Command::check},
        {{"check", "a.kwl", "--version"}, Command::version},
        {{"unpack", "--help"}, Command::help, Command::unpack},
        {{"list", "--he"}, Command::help, Command::list},
        {{"list", "-V", "-x"}, Command::version},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        auto typed = parse(c.words);
        EXPECT_EQ(typed->line.command, c.command);
        EXPECT_EQ(typed->line.topic, c.topic);
    }
    // Not as an option: after "--", or as an option's value.
    EXPECT_EQ(parse({"check", "--", "-h"})->line.command, Command::check);
    // After "--" the word "-V" is a SOURCE like any other, so the command remains pack. The
    // temporary returned by parse() lives until the comparison is done, so reading through it here
    // is fine.
    EXPECT_EQ(parse({"pack", "--", "-V"})->line.command, Command::pack);
}

TEST(CommandLine, ReadsPacksOptionsAndSources)
{
    // Designated initialisers must follow the order of declaration, so a field moved here means
    // reordering the rows too. The defaults are what a plain "pack x.bin" gives, and a row names
    // just the fields that differ from it.
    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::vector<std::string> sources;
        const char* threads_variable = nullptr;
        Outputs outputs = {};
        int level = 9;
        // Without -T or KWIL_THREADS a thread is expected for each processor. The same value is
        // the ceiling: 5 comes out as 4, and so does a number of 23 digits, which is too big for
        // an unsigned but is still a number and so is not refused.
        unsigned threads = kProcessors;
        // The name and the note are bare pointers that own nothing, which is why the rows for the
        // longest ones spell their 31 and 55 characters out as literals instead of pointing into a
        // temporary string.
        const char* name = nullptr;
        // Empty and not null when no --note is given, unlike name, which is null without --name.
        // EXPECT_STREQ would fail if the two were mixed up.
        const char* note = "";
        bool recursive = false;
    };
    // Levels are read from left to right and the last one stays: "-1 x.bin -l 5 -7" ends at 7, and
    // "-1c0" sets 1, then standard output, then 0. In "-fT03" the T takes all that follows it as
    // its value, so 03 is a count of 3 threads and no level; the level 2 comes from the later -l.
    // With "-T 1" the variable's "x" is not refused, because the option already gives the count.
    const std::vector<Case> cases = {
        {.what = "defaults", .words = {"pack", "x.bin"}, .sources = {"x.bin"}},
        {.what = "sources in order among options",
         .words = {"pack", "a", "-f", "b", "--", "-c"},
         .sources = {"a", "b", "-c"},
         .outputs = {.force = true}},
        {.what = "long options, abbreviated, and their values",
         .words = {"pack", "x.bin", "--out", "o.kwl", "--name=n", "--note", "t", "--dir", "d",
                   "--verb", "--force"},
         .sources = {"x.bin"},
         .outputs = {.output = "o.kwl", .dir = "d", .force = true, .verbose = true},
         .name = "n",
         .note = "t"},
        {.what = "a bundle", .words = {"pack", "-fvc", "x.bin"}, .sources = {"x.bin"},
         .outputs = {.force = true, .to_stdout = true, .verbose = true}},
        {.what = "-l", .words = {"pack", "-l", "3", "x.bin"}, .sources = {"x.bin"}, .level = 3},
        {.what = "-l0 joined", .words = {"pack", "-l0", "x.bin"}, .sources = {"x.bin"},
         .level = 0},
        {.what = "the last level counts", .words = {"pack", "-1", "x.bin", "-l", "5", "-7"},
         .sources = {"x.bin"}, .level = 7},
        {.what = "--fast", .words = {"pack", "--fast", "x.bin"}, .sources = {"x.bin"},
         .level = 1},
        {.what = "--best after -2", .words = {"pack", "-2", "--best", "x.bin"},
         .sources = {"x.bin"}},
        {.what = "a digit bundled first is a level", .words = {"pack", "-9c", "x.bin"},
         .sources = {"x.bin"}, .outputs = {.to_stdout = true}},
        {.what = "a digit bundled last is a level", .words = {"pack", "x.bin", "-vf3"},
         .sources = {"x.bin"}, .outputs = {.force = true, .verbose = true}, .level = 3},
        {.what = "digits apart in a bundle are levels, the last counting",
         .words = {"pack", "-1c0", "x.bin"}, .sources = {"x.bin"},
         .outputs = {.to_stdout = true}, .level = 0},
        {.what = "a digit after an operand", .words = {"pack", "x.bin", "-4", "y.bin", "-5"},
         .sources = {"x.bin", "y.bin"}, .level = 5},
        {.what = "digits of a value are no level", .words = {"pack", "-fT03", "x.bin", "-l", "2"},
         .sources = {"x.bin"}, .outputs = {.force = true}, .level = 2, .threads = 3},
        {.what = "-o - is standard output", .words = {"pack", "x.bin", "-o", "-"},
         .sources = {"x.bin"}, .outputs = {.to_stdout = true}},
        {.what = "a file named -", .words = {"pack", "x.bin", "-o", "./-"},
         .sources = {"x.bin"}, .outputs = {.output = "./-"}},
        {.what = "the longest name and note",
         .words = {"pack", "x.bin", "--name", std::string(31, 'n'), "--note",
                   std::string(55, 'm')},
         .sources = {"x.bin"}, .name = "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn",
         .note = "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"},
        {.what = "-k changes nothing", .words = {"pack", "-k", "--keep", "x.bin"},
         .sources = {"x.bin"}},
        {.what = "-r", .words = {"pack", "-r", "d", "e"}, .sources = {"d", "e"},
         .recursive = true},
        {.what = "- with --name", .words = {"pack", "-", "--name", "n"}, .sources = {"-"},
         .name = "n"},
        {.what = "-T", .words = {"pack", "-T", "2", "x.bin"}, .sources = {"x.bin"},
         .threads = 2},
        {.what = "-T 0: a thread for each processor", .words = {"pack", "-T0", "x.bin"},
         .sources = {"x.bin"}},
        {.what = "-T beyond the processors", .words = {"pack", "--threads=5", "x.bin"},
         .sources = {"x.bin"}},
        {.what = "-T of more digits than any number",
         .words = {"pack", "-T", "99999999999999999999999", "x.bin"},
         .sources = {"x.bin"}},
        {.what = "KWIL_THREADS", .words = {"pack", "x.bin"}, .sources = {"x.bin"},
         .threads_variable = "3", .threads = 3},
        {.what = "KWIL_THREADS set to nothing", .words = {"pack", "x.bin"},
         .sources = {"x.bin"}, .threads_variable = ""},
        {.what = "-T over KWIL_THREADS", .words = {"pack", "-T", "1", "x.bin"},
         .sources = {"x.bin"}, .threads_variable = "x", .threads = 1},
        {.what = "values that look like options",
         .words = {"pack", "x.bin", "--note", "-h", "--name", "-V"}, .sources = {"x.bin"},
         .name = "-V", .note = "-h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto typed = parse(c.words, c.threads_variable);
        const CommandLine& line = typed->line;
        // ASSERT leaves the test at once, since the checks below would have no pack request to
        // look at. The words of the usage error are printed to say why the line was refused.
        ASSERT_EQ(line.command, Command::pack) << words_of(line.error);
        EXPECT_EQ(operands_of(line), c.sources);
        EXPECT_EQ(line.pack.level, c.level);
        EXPECT_EQ(line.pack.threads, c.threads);
        expect_outputs(line.pack, c.outputs);
        EXPECT_STREQ(line.pack.name, c.name);
        EXPECT_STREQ(line.pack.note, c.note);
        // Found on the line and not in the pack request, so expect_outputs and the checks on
        // line.pack don't cover it.
        EXPECT_EQ(line.recursive, c.recursive);
        // The sources are given by the operands. The request's own source is still null after
        // parsing, as one line may name several.
        EXPECT_EQ(line.pack.source, nullptr);
    }
}

TEST(CommandLine, ReadsUnpacksOptionsAndContainers)
{
    // The initialisers in the rows follow this order, as they must. What a row leaves out is
    // expected to be unset.
    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::vector<std::string> containers;
        Outputs outputs = {};
        bool quiet = false;
    };
    // Unlike pack, unpack may send several containers to standard output: "--stdout a.kwl - b.kwl"
    // is accepted here, while "pack x.bin y.bin -c" is among the refusals above. A single "-"
    // among the containers is an ordinary operand and keeps its place in the order.
    const std::vector<Case> cases = {
        {.what = "defaults", .words = {"unpack", "a.kwl", "b.kwl"},
         .containers = {"a.kwl", "b.kwl"}},
        {.what = "every option",
         .words = {"unpack", "-C", "d", "a.kwl", "--output=o", "-fqv"},
         .containers = {"a.kwl"},
         .outputs = {.output = "o", .dir = "d", .force = true, .verbose = true},
         .quiet = true},
        {.what = "-c with several", .words = {"unpack", "--stdout", "a.kwl", "-", "b.kwl"},
         .containers = {"a.kwl", "-", "b.kwl"}, .outputs = {.to_stdout = true}},
        {.what = "-o - with several", .words = {"unpack", "a.kwl", "b.kwl", "-o", "-"},
         .containers = {"a.kwl", "b.kwl"}, .outputs = {.to_stdout = true}},
        {.what = "a file named -", .words = {"unpack", "a.kwl", "--output=./-"},
         .containers = {"a.kwl"}, .outputs = {.output = "./-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto typed = parse(c.words);
        const CommandLine& line = typed->line;
        ASSERT_EQ(line.command, Command::unpack) << words_of(line.error);
        EXPECT_EQ(operands_of(line), c.containers);
        expect_outputs(line.unpack, c.outputs);
        // For unpack the flag is part of its request; for check it is read from the line itself,
        // as a later test does.
        EXPECT_EQ(line.unpack.quiet, c.quiet);
    }
}

TEST(CommandLine, ReadsRecoversOptionsAndContainers)
{
    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::vector<std::string> containers;
        Outputs outputs = {};
        // Null without --name. A name given must lie below the output directory, so "sub/n.txt" is
        // accepted while "../x" is among the refusals.
        const char* name = nullptr;
    };
    // In "-fvC" the last letter needs a value and has nothing left in its own word, so it takes
    // the next one, "d". The name is given with -C in that row and not with -o, because --name
    // excludes -o and -c.
    const std::vector<Case> cases = {
        {.what = "defaults", .words = {"recover", "a.kwl", "b.kwl"},
         .containers = {"a.kwl", "b.kwl"}},
        {.what = "a name below a directory",
         .words = {"recover", "-fvC", "d", "a.kwl", "--name=sub/n.txt"},
         .containers = {"a.kwl"},
         .outputs = {.dir = "d", .force = true, .verbose = true},
         .name = "sub/n.txt"},
        {.what = "-o", .words = {"recover", "a.kwl", "-o", "o"}, .containers = {"a.kwl"},
         .outputs = {.output = "o"}},
        {.what = "-o - with several", .words = {"recover", "a.kwl", "-", "-o", "-"},
         .containers = {"a.kwl", "-"}, .outputs = {.to_stdout = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto typed = parse(c.words);
        const CommandLine& line = typed->line;
        ASSERT_EQ(line.command, Command::recover) << words_of(line.error);
        EXPECT_EQ(operands_of(line), c.containers);
        expect_outputs(line.recover, c.outputs);
        EXPECT_STREQ(line.recover.name, c.name);
    }
}

// Everything a command line asks of pack or unpack, and its usage error.
void expect_same_request(const CommandLine& line, const CommandLine& expected)
{
    EXPECT_EQ(line.command, expected.command);
    // Two accepted lines both give an empty string here, so one check serves for accepted and
    // refused lines alike.
    EXPECT_EQ(words_of(line.error), words_of(expected.error));
    EXPECT_EQ(operands_of(line), operands_of(expected));
    // Both the pack and the unpack request are compared, whichever command was typed and even
    // after a refusal. An option that strayed into the wrong request on one side would show up as
    // a difference.
    const PackRequest& pack = line.pack;
    EXPECT_STREQ(pack.output, expected.pack.output);
    EXPECT_STREQ(pack.name, expected.pack.name);
    EXPECT_STREQ(pack.note, expected.pack.note);
    EXPECT_EQ(pack.level, expected.pack.level);
    EXPECT_EQ(pack.threads, expected.pack.threads);
    // The braces fill an Outputs by position: output, dir, force, to_stdout, verbose. The last
    // three are bools, so two of them swapped would still compile and compare the wrong fields.
    // expect_outputs adds the check that run is null.
    expect_outputs(pack, {expected.pack.output, expected.pack.dir, expected.pack.force,
                          expected.pack.to_stdout, expected.pack.verbose});
    EXPECT_EQ(line.recursive, expected.recursive);
    const UnpackRequest& unpack = expected.unpack;
    expect_outputs(line.unpack,
                   {unpack.output, unpack.dir, unpack.force, unpack.to_stdout, unpack.verbose});
    EXPECT_EQ(line.unpack.quiet, unpack.quiet);
}

TEST(CommandLine, DashAsOutputIsStandardOutputAsMinusCIs)
{
    // Whatever -c asks, "-o -" asks the same, refusals and all: one request,
    // so that every rule of -c holds for it by the same code.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"pack", "x.bin", "-o", "-"}, {"pack", "x.bin", "-c"}},
        {{"pack", "--output=-", "-fv", "x.bin"}, {"pack", "--stdout", "-fv", "x.bin"}},
        {{"pack", "-fo-", "x.bin"}, {"pack", "-fc", "x.bin"}},
        {{"pack", "-", "--name", "n", "--out", "-"}, {"pack", "-", "--name", "n", "-c"}},
        {{"pack", "x.bin", "y.bin", "-o", "-"}, {"pack", "x.bin", "y.bin", "-c"}},
        {{"pack", "x.bin", "-o", "-", "-C", "d"}, {"pack", "x.bin", "-c", "-C", "d"}},
        {{"pack", "-r", "d", "-o", "-"}, {"pack", "-r", "d", "-c"}},
        {{"unpack", "a.kwl", "b.kwl", "-o", "-"}, {"unpack", "a.kwl", "b.kwl", "-c"}},
        {{"unpack", "-", "-qo-"}, {"unpack", "-", "-qc"}},
        {{"unpack", "a.kwl", "-o", "-", "-C", "d"}, {"unpack", "a.kwl", "-c", "-C", "d"}},
    };
    // Each pair holds the same line typed both ways. In "-fo-" the o takes the "-" joined to it as
    // its value, so the word means what "-fc" does. Some pairs are refused, such as the one with
    // two sources, and must then be refused in the same words.
    for (const auto& [dash, minus_c] : cases) {
        SCOPED_TRACE(testing::PrintToString(dash));
        // Both results are kept in variables because their lines point into their own words, and
        // both are read in the comparison.
        auto typed = parse(dash);
        auto expected = parse(minus_c);
        expect_same_request(typed->line, expected->line);
    }
}

TEST(CommandLine, ReadsCheckAndListContainers)
{
    struct Case {
        std::vector<std::string> words;
        Command command;
        std::vector<std::string> containers;
        // Expected of the line itself, not of a request. For list it stays false, as that command
        // refuses -q.
        bool quiet = false;
        bool json = false;
    };
    // A word after "--" is a container even when it spells an option. In "a.kwl --quiet - -- -q"
    // the flag comes from --quiet, and "-q" is the third container; in "a.kwl --js -- --json" the
    // abbreviation sets json and the full word is an operand.
    const std::vector<Case> cases = {
        {{"check", "a.kwl"}, Command::check, {"a.kwl"}},
        {{"check", "a.kwl", "--quiet", "-", "--", "-q"}, Command::check, {"a.kwl", "-", "-q"},
         true},
        {{"check", "--json", "a.kwl", "-q"}, Command::check, {"a.kwl"}, true, true},
        {{"check", "a.kwl", "--js", "--", "--json"}, Command::check, {"a.kwl", "--json"}, false,
         true},
        {{"list", "a.kwl", "b.kwl"}, Command::list, {"a.kwl", "b.kwl"}},
        {{"list", "--", "-h"}, Command::list, {"-h"}},
        {{"list", "a.kwl", "--json"}, Command::list, {"a.kwl"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        auto typed = parse(c.words);
        // A refused line ends the test here with its error printed, before its operands are
        // compared.
        ASSERT_EQ(typed->line.command, c.command) << words_of(typed->line.error);
        EXPECT_EQ(operands_of(typed->line), c.containers);
        EXPECT_EQ(typed->line.quiet, c.quiet);
        EXPECT_EQ(typed->line.json, c.json);
    }
}

TEST(CommandLine, StartsAfreshWhereTheLastOneStopped)
{
    // getopt_long stopped inside a bundle, or on a command's operands
    // after reordering them: nothing of that reaches the next line.
    for (const std::vector<std::string>& first :
         {std::vector<std::string>{"pack", "-xfv", "x.bin"},
          std::vector<std::string>{"check", "a", "b", "-q", "c"},
          std::vector<std::string>{"pack", "x.bin", "-fh"}}) {
        SCOPED_TRACE(testing::PrintToString(first));
        // The result is dropped on purpose. What matters is the place that getopt_long keeps in
        // global state between calls, which the next parse must not carry on from.
        parse(first);
        auto typed = parse({"unpack", "-f", "a.kwl"});
        ASSERT_EQ(typed->line.command, Command::unpack) << words_of(typed->line.error);
        // A place left over from the first line could skip words of this one or take the command
        // for an operand. Exactly one container shows that reading began at the start.
        EXPECT_EQ(operands_of(typed->line), std::vector<std::string>{"a.kwl"});
        EXPECT_TRUE(typed->line.unpack.force);
        // The first of the lines stops at its unknown x with "fv" still unread. Had the rest of
        // that bundle been read into this line, verbose would be set.
        EXPECT_FALSE(typed->line.unpack.verbose);
    }
}

TEST(CommandLine, RefusesOperandsPutInPlaceOfItsOwnAsItWouldHaveRefusedThem)
{
    // Wildcards expanded after the options were read: the count of
    // operands is judged again, as for operands expanded before.
    std::string first = "a.txt", second = "b.txt";
    // Points into first and second, which are declared before the loop and so outlive each line
    // that is given these operands.
    std::vector<char*> two{first.data(), second.data()};
    struct AgainCase {
        std::vector<std::string> typed;
        // Null where two operands are as good as one and the command is expected to stand.
        const char* error;  // with two operands in place of the one typed
    };
    // The parser takes a pattern such as "*.txt" as one plain operand and expands nothing, so each
    // of these lines is accepted as typed. The first four hold an option that allows a single
    // operand, and the second operand is what gets them refused.
    const std::vector<AgainCase> cases = {
        {{"pack", "*.txt", "-o", "x.kwl"}, "-o takes one SOURCE only"},
        {{"pack", "*.txt", "-c"}, "-c (or -o -) takes one SOURCE and no -C or other -o"},
        {{"pack", "*.txt", "--name", "n"}, "--name takes one SOURCE and no -r"},
        {{"unpack", "*.kwl", "-o", "x"}, "-o takes one CONTAINER only"},
        {{"pack", "*.txt", "-C", "out"}, nullptr},
        {{"unpack", "*.kwl"}, nullptr},
        {{"check", "*.kwl"}, nullptr},
        {{"list", "*.kwl"}, nullptr},
    };
    for (const AgainCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        auto typed = parse(c.typed);
        // Makes sure that a refusal seen below comes from the new operands. A line refused from
        // the start would prove nothing about with_operands.
        ASSERT_NE(typed->line.command, Command::usage_error) << words_of(typed->line.error);
        // The outcome is a new CommandLine, and typed->line is still read below for the command it
        // had before.
        CommandLine again = with_operands(typed->line, two);
        if (c.error != nullptr) {
            EXPECT_EQ(again.command, Command::usage_error);
            EXPECT_EQ(words_of(again.error), c.error);
        } else {
            EXPECT_EQ(again.command, typed->line.command);
            // The two names take the place of the pattern and are not added to it, and they keep
            // the order they were given in.
            EXPECT_EQ(operands_of(again), (std::vector<std::string>{"a.txt", "b.txt"}));
        }
    }
}

} // namespace

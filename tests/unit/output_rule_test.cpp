// The one answer to "may this output be written?", for kwil2file (the file
// itself opened, created or emptied) and kwiltool (a new file moved over
// it), over the facts of the place.
#include <gtest/gtest.h>

#include <vector>

#include "kwil/output_rule.h"

namespace {

// The first flag stands for writing into the file in place: with it set, a read-only file or the
// file behind standard output is refused, while kToolForced, which differs in that flag alone,
// replaces both. The second flag lets an existing regular file be replaced, the third a link.
constexpr OutputPolicy kConverter{true, true, false};
constexpr OutputPolicy kTool{false, false, false};
constexpr OutputPolicy kToolForced{false, true, false};
constexpr OutputPolicy kToolPathForced{false, true, true};  // -o PATH -f: a link is replaced

// Nothing there, in a directory that may be written.
OutputFacts nothing()
{
    // These values are positional, so they must follow the member order of OutputFacts. The kind
    // given here must not count while nothing exists: FileKind::other would be refused as
    // not_regular, yet these facts have to yield create.
    return {true, true, true, false, FileKind::other, true, false, false, false, false};
}

// A regular file there, which may be written.
OutputFacts a_file()
{
    OutputFacts facts = nothing();
    facts.exists = true;
    facts.kind = FileKind::regular;
    return facts;
}

// Existence and write permission stay as a_file sets them, so the kind alone makes the verdict
// differ.
OutputFacts a(FileKind kind)
{
    OutputFacts facts = a_file();
    facts.kind = kind;
    return facts;
}

// The facts come in by value, so a change lands on a copy and each case departs from its base in
// just the members its lambda sets.
template <typename Change>
OutputFacts with(OutputFacts facts, Change change)
{
    change(facts);
    return facts;
}

struct RuleCase {
    const char* what;
    OutputFacts facts;
    OutputPolicy policy;
    OutputVerdict verdict;
};

TEST(OutputRule, EachFactAnswersAsTheProgramsDo)
{
    using V = OutputVerdict;
    auto no_way = with(nothing(), [](OutputFacts& f) { f.way_found = false; });
    auto not_taken = with(nothing(), [](OutputFacts& f) { f.name_taken = false; });
    auto input = with(a_file(), [](OutputFacts& f) { f.is_input = true; });
    auto own_lines = with(a_file(), [](OutputFacts& f) { f.is_standard_output = true; });
    auto later_input = with(a_file(), [](OutputFacts& f) { f.run_input = true; });
    auto written = with(a_file(), [](OutputFacts& f) { f.run_output = true; });
    auto read_only = with(a_file(), [](OutputFacts& f) { f.writable = false; });
    auto closed_directory = with(nothing(), [](OutputFacts& f) { f.directory_writable = false; });
    // Two facts compete here. Under kToolPathForced a plain link is replaced, so the expected
    // is_input shows that the input check comes before the permission to replace a link.
    auto link_to_input = with(a(FileKind::link), [](OutputFacts& f) { f.is_input = true; });
    // Several rows pair one set of facts with two policies to show which flag matters. The input
    // row under kTool also fixes an order: both is_input and exists would apply, and is_input must
    // win.
    const std::vector<RuleCase> cases = {
        {"nothing there", nothing(), kConverter, V::create},
        {"nothing there, kwiltool", nothing(), kTool, V::create},
        {"a file, emptied", a_file(), kConverter, V::replace},
        {"a file, kept without -f", a_file(), kTool, V::exists},
        {"a file, replaced with -f", a_file(), kToolForced, V::replace},
        {"a directory on the way missing or a link", no_way, kConverter, V::no_directory},
        {"a name the card's FAT refuses", not_taken, kToolForced, V::name_not_taken},
        {"a link, never written through", a(FileKind::link), kConverter, V::link},
        {"a link below -C", a(FileKind::link), kToolForced, V::link},
        {"a link given with -o, replaced itself", a(FileKind::link), kToolPathForced, V::replace},
        {"a link given with -o to the input", link_to_input, kToolPathForced, V::is_input},
        {"a directory, even with -f", a(FileKind::directory), kToolPathForced, V::not_regular},
        {"a FIFO or a device", a(FileKind::other), kConverter, V::not_regular},
        {"the input, even with -f", input, kToolForced, V::is_input},
        {"the input, before a missing -f", input, kTool, V::is_input},
        {"the input of kwil2file", input, kConverter, V::is_input},
        {"the file its own lines go to", own_lines, kConverter, V::is_standard_output},
        {"standard output's file, replaced by a move", own_lines, kToolForced, V::replace},
        {"a later input of the run", later_input, kToolForced, V::run_input},
        {"an output of the run", written, kToolForced, V::run_output},
        {"a file kwil2file may not write", read_only, kConverter, V::not_writable},
        {"a file a move replaces whatever its mode", read_only, kToolForced, V::replace},
        {"a directory kwil2file may not write in", closed_directory, kConverter,
         V::not_writable},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decide_output(c.facts, c.policy), c.verdict);
        // Checked on every row, so that a refusal can't pass as permission: create and replace are
        // the two verdicts that allow writing.
        EXPECT_EQ(output_allowed(decide_output(c.facts, c.policy)),
                  c.verdict == V::create || c.verdict == V::replace);
    }
}

} // namespace

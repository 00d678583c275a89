/*
 * Tables of awkward bytes show how three functions make text fit to print. escape_text spells out
 * controls, characters that change direction and bytes that are not UTF-8, doubles backslashes,
 * and reports the first two kinds in one flag and the third in another. escape_path reports
 * nothing, keeps a stray Latin-1 letter, and lets the path style decide about backslashes.
 * escape_controls doubles none, so a message built from names that escape_text has already treated
 * can go through it whole.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kwiltool/escaped_text.h"

namespace {

TEST(EscapeText, EscapesWhatCouldActOnATerminal)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        bool control;
        // Independent of control: ff followed by a newline sets both, while c2 9b, a C1 control in
        // valid UTF-8, sets only the other.
        bool not_utf8;
    };
    using namespace std::string_literals;
    // A literal is split where a hex digit follows a hex escape: "\x9b2J" would read 9b2 as one
    // value. The s suffix keeps the length of "a\0b", which as a plain C string would end after
    // the a.
    const std::vector<Case> cases = {
        {"plain", "hello.txt", "hello.txt", false, false},
        {"empty", "", "", false, false},
        {"newline", "a\nb", "a\\nb", true, false},
        {"named escapes", "\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r", true, false},
        {"escape sequence", "\x1b[2J", "\\x1b[2J", true, false},
        {"zero byte", "a\0b"s, "a\\x00b", true, false},
        {"delete", "\x7f", "\\x7f", true, false},
        {"backslash", "a\\nb", "a\\\\nb", false, false},
        {"two-byte UTF-8", "caf\xc3\xa9", "caf\xc3\xa9", false, false},
        {"three-byte UTF-8", "\xe2\x82\xac", "\xe2\x82\xac", false, false},
        {"four-byte UTF-8", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", false, false},
        {"C1 control", "\xc2\x9b" "2J", "\\xc2\\x9b2J", true, false},
        {"no-break space", "\xc2\xa0", "\xc2\xa0", false, false},
        {"Latin-1", "caf\xe9", "caf\\xe9", false, true},
        {"lone continuation", "\x80", "\\x80", false, true},
        {"cut short", "a\xe2\x82", "a\\xe2\\x82", false, true},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf", false, true},
        {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf", false, true},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", false, true},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", false, true},
        {"invalid lead, then ASCII", "\xff" "a", "\\xffa", false, true},
        {"both", "\xff\n", "\\xff\\n", true, true},
        // What turns the text around: shown byte by byte, as controls.
        {"right-to-left override", "evil\xe2\x80\xaetxt.exe", "evil\\xe2\\x80\\xaetxt.exe",
         true, false},
        {"left-to-right embedding and pop", "\xe2\x80\xaax\xe2\x80\xac",
         "\\xe2\\x80\\xaax\\xe2\\x80\\xac", true, false},
        {"first and last isolate", "\xe2\x81\xa6\xe2\x81\xa9", "\\xe2\\x81\\xa6\\xe2\\x81\\xa9",
         true, false},
        {"Arabic letter mark", "1\xd8\x9c" "2", "1\\xd8\\x9c2", true, false},
        {"zero-width joiner passes", "\xe2\x80\x8d", "\xe2\x80\x8d", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EscapedText escaped = escape_text(c.bytes);
        EXPECT_EQ(escaped.text, c.text);
        EXPECT_EQ(escaped.control, c.control);
        EXPECT_EQ(escaped.not_utf8, c.not_utf8);
    }
}

// Bytes that are not UTF-8 stay unless they are controls: e9 passes through, but a lone 9b is
// escaped, since a terminal reading single bytes can take it for the start of a control sequence.
TEST(EscapePath, EscapesOnlyWhatCouldActOnATerminal)
{
    struct Case {
        const char* name;
        std::string path;
        std::string posix;    // as a POSIX path shows
        std::string windows;  // as a Windows path shows
    };
    using namespace std::string_literals;
    const std::vector<Case> cases = {
        {"plain", "dir/notes.kwl", "dir/notes.kwl", "dir/notes.kwl"},
        {"backslashes: separators there, bytes of a name here", "C:\\card\\a.kwl",
         "C:\\\\card\\\\a.kwl", "C:\\card\\a.kwl"},
        // A name of four characters and one of two: never shown alike.
        {"backslash and three letters", "a\\x1b", "a\\\\x1b", "a\\x1b"},
        {"escape", "a\x1b", "a\\x1b", "a\\x1b"},
        {"escape sequence", "bad\x1b[31m.kwl", "bad\\x1b[31m.kwl", "bad\\x1b[31m.kwl"},
        {"newline that would forge a line", "a\nkwiltool: x", "a\\nkwiltool: x",
         "a\\nkwiltool: x"},
        {"zero byte", "a\0b"s, "a\\x00b", "a\\x00b"},
        {"delete", "\x7f", "\\x7f", "\\x7f"},
        {"C1 control in UTF-8", "\xc2\x9b" "2J", "\\xc2\\x9b2J", "\\xc2\\x9b2J"},
        {"lone C1 byte", "a\x9b" "2J", "a\\x9b2J", "a\\x9b2J"},
        {"right-to-left override", "a\xe2\x80\xaetxt.exe", "a\\xe2\\x80\\xaetxt.exe",
         "a\\xe2\\x80\\xaetxt.exe"},
        {"right-to-left mark", "\xe2\x80\x8f" "1.kwl", "\\xe2\\x80\\x8f1.kwl",
         "\\xe2\\x80\\x8f1.kwl"},
        {"UTF-8 kept", "caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"Latin-1 kept", "caf\xe9", "caf\xe9", "caf\xe9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two styles part only where the path itself holds a backslash: C:\card\a.kwl comes
        // out with each one doubled for posix and unchanged for windows.
        EXPECT_EQ(escape_path(c.path, PathStyle::posix), c.posix);
        EXPECT_EQ(escape_path(c.path, PathStyle::windows), c.windows);
    }
}

TEST(EscapeControls, LeavesWhatIsEscapedAlreadyAsItIs)
{
    // A message holds paths and names escaped before it was made: escaping
    // it again must leave them, their backslashes too, and still catch
    // what came in raw (an option as typed).
    const std::string escaped_name = escape_text("a\\b\x1b").text;
    // The name arrives with its escapes spelled out in plain characters; the escape byte and the
    // isolate e2 81 a7 after it are raw and must change.
    const std::string message = "stored name '" + escaped_name + "' refused: \x1b[2J\xe2\x81\xa7";
    EXPECT_EQ(escape_controls(message),
              "stored name 'a\\\\b\\x1b' refused: \\x1b[2J\\xe2\\x81\\xa7");
    // One pass leaves no control behind, so a second finds nothing to do; escape_text would fail
    // here, as it doubles the backslashes again each time.
    EXPECT_EQ(escape_controls(escape_controls(message)), escape_controls(message));
}

} // namespace

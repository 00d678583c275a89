/*
 * Pins down the JSON text that three functions make from raw bytes, which differ over what is not
 * UTF-8. json_string answers null for the whole input, json_words puts U+FFFD for each stray byte
 * and so still gives a string, and json_hex writes every byte as digits and needs no valid text.
 * The first two escape controls alike, and their tests share one table type.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kwiltool/json_output.h"

namespace {

using namespace std::string_literals;

struct Case {
    const char* name;
    std::string bytes;
    // The whole JSON value as it is printed, quotes included; null stands bare, so it cannot be
    // mistaken for a name spelled null.
    std::string json;
};

TEST(JsonString, EscapesWhatJsonAndATerminalNeedAndRefusesWhatIsNotUtf8)
{
    // Escapes give the code point, not the bytes: e2 80 ae carries the groups 2, 00 and 2e, which
    // make 202e. Rows on both sides of a limit, such as U+07FF and U+0800 or U+10FFFF and
    // U+110000, catch a decoder that is off by one.
    const std::vector<Case> cases = {
        {"empty", "", "\"\""},
        {"plain", "notes.txt", "\"notes.txt\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"slash and space stay", "a/b c", "\"a/b c\""},
        {"zero byte", "a\0b"s, "\"a\\u0000b\""},
        {"every kind of C0 control alike", "\t\n\r\x1b\x1f",
         "\"\\u0009\\u000a\\u000d\\u001b\\u001f\""},
        {"delete", "\x7f", "\"\\u007f\""},
        {"first and last C1 control", "\xc2\x80\xc2\x9f", "\"\\u0080\\u009f\""},
        {"no-break space, just past them", "\xc2\xa0", "\"\xc2\xa0\""},
        {"right-to-left override, which would turn the line around", "a\xe2\x80\xae" "b",
         "\"a\\u202eb\""},
        {"isolate and Arabic letter mark", "\xe2\x81\xa9\xd8\x9c", "\"\\u2069\\u061c\""},
        {"last of two bytes, U+07FF", "\xdf\xbf", "\"\xdf\xbf\""},
        {"first of three bytes, U+0800", "\xe0\xa0\x80", "\"\xe0\xa0\x80\""},
        {"last before the surrogates, U+D7FF", "\xed\x9f\xbf", "\"\xed\x9f\xbf\""},
        {"first after them, U+E000", "\xee\x80\x80", "\"\xee\x80\x80\""},
        {"U+FFFD", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        {"U+FFFF", "\xef\xbf\xbf", "\"\xef\xbf\xbf\""},
        {"first of four bytes, U+10000", "\xf0\x90\x80\x80", "\"\xf0\x90\x80\x80\""},
        {"the last code point, U+10FFFF", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
        // Not UTF-8: no string at all, so that no other name is given.
        {"Latin-1", "caf\xe9", "null"},
        {"lone continuation", "a\x80", "null"},
        {"lead that never starts one", "\xff", "null"},
        {"overlong slash", "\xc0\xaf", "null"},
        {"overlong, two bytes, C1", "\xc1\xbf", "null"},
        {"overlong, three bytes", "\xe0\x9f\xbf", "null"},
        {"overlong, four bytes", "\xf0\x8f\xbf\xbf", "null"},
        {"first surrogate", "\xed\xa0\x80", "null"},
        {"last surrogate", "\xed\xbf\xbf", "null"},
        {"a surrogate pair, as CESU-8 writes one", "\xed\xa0\xbd\xed\xb8\x80", "null"},
        {"past the last code point, U+110000", "\xf4\x90\x80\x80", "null"},
        {"lead past F4", "\xf5\x80\x80\x80", "null"},
        {"cut short at the end", "a\xe2\x82", "null"},
        {"cut short before ASCII", "\xf0\x9f\x98" "a", "null"},
        {"cut short by a control", "\xc3\n", "null"},
        {"valid, then one stray byte", "\xe2\x82\xac\xe9", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_string(c.bytes), c.json);
    }
}

TEST(JsonWords, AreAlwaysAStringWithEachStrayByteReplaced)
{
    // Replacement goes by byte, not by sequence: the surrogate ed a0 80 gives three U+FFFD, each
    // written as ef bf bd, and the cut e2 82 gives two.
    const std::vector<Case> cases = {
        {"plain", "cannot open: No such file or directory",
         "\"cannot open: No such file or directory\""},
        {"escaped as json_string escapes", "a\"\\\n\xc2\x85", "\"a\\\"\\\\\\u000a\\u0085\""},
        {"UTF-8 as it is", "\xc3\xa9\xf4\x8f\xbf\xbf", "\"\xc3\xa9\xf4\x8f\xbf\xbf\""},
        {"Latin-1", "caf\xe9", "\"caf\xef\xbf\xbd\""},
        {"cut short: one for each byte", "\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_words(c.bytes), c.json);
    }
}

TEST(JsonHex, GivesEveryByteAsTwoLowercaseDigits)
{
    EXPECT_EQ(json_hex(""), "\"\"");
    EXPECT_EQ(json_hex("caf\xe9"), "\"636166e9\"");
    // The suffix keeps the leading zero byte, at which a C string would end. 00 must keep both
    // digits, and 80 and ff must not come out widened where char is signed.
    EXPECT_EQ(json_hex("\0\x1b\x7f\x80\xff"s), "\"001b7f80ff\"");
}

} // namespace

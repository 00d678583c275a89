// UTF-8 text turned into the UTF-16 a Windows console is written in, as
// the pieces that writes hand over: whole, cut anywhere, a byte at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console_text.h"

namespace {

// The UTF-16 of text written in pieces of the given sizes (the rest after
// the last), each piece checked to stay within utf16_room.
std::u16string converted(const std::string& text, const std::vector<std::size_t>& cuts)
{
    Utf8Decoding decoding{};
    std::u16string units;
    std::size_t at = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        std::size_t size = i < cuts.size() ? cuts[i] - at : text.size() - at;
        std::u16string piece(utf16_room(size), u'\0');
        std::size_t count = utf16_of_text(decoding, text.data() + at, size, piece.data());
        EXPECT_LE(count, utf16_room(size));
        units += piece.substr(0, count);
        at += size;
    }
    return units;
}

struct Case {
    const char* name;
    std::string text;
    std::u16string units;
};

const std::vector<Case>& cases()
{
    using namespace std::string_literals;
    static const std::vector<Case> table = {
        {"empty", "", u""},
        {"ASCII, a NUL and controls as they are", "a~\0\x1b\t"s, u"a~\0\x1b\t"s},
        {"each LF as CR LF, as a text stream ends lines", "a\nb\r\n\n", u"a\r\nb\r\r\n\r\n"},
        {"two bytes", "h\xc3\xa9llo", u"h\u00e9llo"},
        {"three bytes", "\xe6\x97\xa5\xe6\x9c\xac.txt", u"\u65e5\u672c.txt"},
        {"four bytes: a surrogate pair", "\xf0\x9f\x98\x80!", u"\U0001f600!"},
        {"the ends of each length", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf",
         u"\u0080\u07ff\u0800\uffff\U0010ffff"},
        {"a Latin-1 byte", "caf\xe9 ", u"caf\ufffd "},
        {"stray continuations, one each", "\x80\xbf", u"\ufffd\ufffd"},
        {"leads that begin no character", "\xc0\xc1\xf5\xff", u"\ufffd\ufffd\ufffd\ufffd"},
        {"a character cut short by ASCII", "\xe6\x97x", u"\ufffdx"},
        {"a character cut short by an LF", "\xf0\x9f\x98\n", u"\ufffd\r\n"},
        {"a character cut short by another", "\xe6\xc3\xa9", u"\ufffd\u00e9"},
        {"a character cut short at the end", "ab\xe6\x97", u"ab"},
        // Unicode's maximal subparts: the lead and what may follow it are
        // one U+FFFD; a byte that may not begins anew.
        {"overlong", "\xc0\xaf\xe0\x80\xaf", u"\ufffd\ufffd\ufffd\ufffd\ufffd"},
        {"surrogate", "\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
        {"the leads' narrowed second bytes, at their ends",
         "\xe0\xa0\x80\xed\x9f\xbf\xf0\x90\x80\x80", u"\u0800\ud7ff\U00010000"},
    };
    return table;
}

TEST(ConsoleText, ConvertsUtf8AndReplacesWhatIsNot)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(converted(c.text, {}), c.units);
    }
}

TEST(ConsoleText, TextCutAnywhereGivesTheSameCharacters)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            SCOPED_TRACE(cut);
            EXPECT_EQ(converted(c.text, {cut}), c.units);
        }
        std::vector<std::size_t> every_byte;
        for (std::size_t cut = 1; cut < c.text.size(); ++cut)
            every_byte.push_back(cut);
        EXPECT_EQ(converted(c.text, every_byte), c.units);
    }
}

TEST(ConsoleText, ACharacterCutByTheNextPieceIsOneReplacement)
{
    // The most units a piece can make: the character an earlier piece began
    // ends short, and each byte after it makes two.
    Utf8Decoding decoding{};
    char16_t units[utf16_room(3)];
    EXPECT_EQ(utf16_of_text(decoding, "\xf0\x9f", 2, units), 0u);
    ASSERT_EQ(utf16_of_text(decoding, "\n\n\n", 3, units), utf16_room(3));
    EXPECT_EQ(std::u16string(units, utf16_room(3)), u"\ufffd\r\n\r\n\r\n");
}

} // namespace

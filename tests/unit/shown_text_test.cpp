#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kwil/shown_text.h"

namespace {

// The pieces of bytes, one token each: its kind's letter (p printable,
// c control, k a stray byte from 0x80 to 0x9f, s another stray byte,
// d a control of the text's direction) and its length.
std::string pieces_of(const std::string& bytes)
{
    std::string pieces;
    for (std::size_t at = 0; at < bytes.size();) {
        ShownPiece piece = shown_piece(bytes, at);
        const char* letters = "pcksd";
        pieces += pieces.empty() ? "" : " ";
        pieces += letters[static_cast<int>(piece.kind)];
        pieces += std::to_string(piece.length);
        at += piece.length;
    }
    return pieces;
}

TEST(ShownPiece, FindsEachControlAndEachWholeCharacter)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string pieces;
    };
    using namespace std::string_literals;
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"printable ASCII, the backslash too", "a~\\ ", "p1 p1 p1 p1"},
        {"zero byte", "\0"s, "c1"},
        {"escape and the last C0 control", "\x1b\x1f", "c1 c1"},
        {"delete", "\x7f", "c1"},
        {"two-byte UTF-8", "\xc3\xa9", "p2"},
        {"three-byte UTF-8", "\xe2\x82\xac", "p3"},
        {"four-byte UTF-8", "\xf0\x9f\x98\x80", "p4"},
        {"first and last C1 control", "\xc2\x80\xc2\x9f", "c2 c2"},
        {"no-break space, just past them", "\xc2\xa0", "p2"},
        {"lone C2", "\xc2", "s1"},
        {"lone continuations", "\x80\x9f\xa0\xbf", "k1 k1 s1 s1"},
        {"Latin-1", "caf\xe9", "p1 p1 p1 s1"},
        {"invalid lead, then ASCII", "\xff" "a", "s1 p1"},
        {"cut short", "\xe2\x82", "s1 k1"},
        {"overlong slash", "\xc0\xaf", "s1 s1"},
        {"overlong three bytes", "\xe0\x80\xaf", "s1 k1 s1"},
        {"surrogate", "\xed\xa0\x80", "s1 s1 k1"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "s1 k1 k1 k1"},
        {"C1 control after a broken lead", "\xe2\xc2\x85", "s1 c2"},
        {"control inside a broken sequence", "\xe2\x82\n", "s1 k1 c1"},
        // The embeddings and overrides, U+202A to U+202E, and the
        // isolates, U+2066 to U+2069, show what follows them reversed; the
        // marks turn the characters around them.
        {"embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
         "d3 d3 d3 d3 d3"},
        {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "d3 d3 d3 d3"},
        {"left-to-right and right-to-left marks", "\xe2\x80\x8e\xe2\x80\x8f", "d3 d3"},
        {"Arabic letter mark", "\xd8\x9c", "d2"},
        {"their neighbours pass",
         "\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "p3 p3 p3 p3 p3 p3"},
        {"Arabic letter mark's neighbours pass", "\xd8\x9b\xd8\x9d", "p2 p2"},
        {"override cut short", "\xe2\x80", "s1 k1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pieces_of(c.bytes), c.pieces);
    }
}

} // namespace

// UTF-8 text as the UTF-16 that a Windows console is written in, apart
// from the console so that it can be tested anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

// Where a decoding stands between two pieces of text: a write may cut the
// text anywhere, also inside a character.
struct Utf8Decoding {
    std::uint32_t partial;  // the bits of the character so far
    unsigned needed;        // continuation bytes still to come; 0: between characters
    std::uint8_t low;       // the range the next continuation byte must be in
    std::uint8_t high;
};

// The most UTF-16 units that utf16_of_text makes of size bytes: two a byte
// (a character of four bytes makes two units, an LF two), and one more for
// a character that an earlier piece began and this one breaks.
constexpr std::size_t utf16_room(std::size_t size)
{
    return 2 * size + 1;
}

// Writes the UTF-16 of size bytes of text, after what decoding holds of an
// earlier piece, to units (room for utf16_room(size)) and returns how many
// units it wrote; a character that the piece leaves unfinished waits in
// decoding for the next. Each LF becomes CR LF, as a Windows text stream
// writes it. Bytes that are not UTF-8 (a stray byte, a character cut
// short, an overlong form, a surrogate, a value past U+10FFFF) become
// U+FFFD, one for each longest run of them that begins as a character can
// (Unicode's "maximal subpart"), so that no byte shows as a character of
// some code page.
std::size_t utf16_of_text(Utf8Decoding& decoding, const char* text, std::size_t size,
                          char16_t* units);

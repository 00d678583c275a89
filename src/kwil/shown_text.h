// What a terminal makes of bytes shown to it. A stored name, a note or a
// path may come from anywhere; a control among its bytes could move the
// cursor, clear the screen, end a line to fake one of the program's own or
// turn the text around so that it reads as another. Every printer of such
// bytes (kwil2file's '?', kwiltool's escapes) finds them by this one
// classification and decides only how to show them.
#pragma once

#include <cstddef>
#include <string_view>

enum class ShownKind {
    printable,  // printable ASCII, or one valid UTF-8 character past the controls
    control,    // a C0 control or DEL (one byte), or a C1 control (U+0080 to U+009F) in UTF-8
    stray_c1,   // a byte from 0x80 to 0x9f in no valid UTF-8 character: a C1
                // control to a terminal that reads bytes as Latin-1
    stray,      // a byte from 0xa0 to 0xff in no valid UTF-8 character
    direction,  // a control of the direction of text in UTF-8: an embedding,
                // override or isolate (U+202A to U+202E, U+2066 to U+2069),
                // which shows what follows it reversed, or a directional mark
                // (U+200E, U+200F, U+061C), which turns the characters
                // around it, dots and digits of a name among them
};

struct ShownPiece {
    ShownKind kind;
    std::size_t length;  // 1 to 4 bytes; 2 for a C1 control in UTF-8
};

// The piece of bytes that starts at bytes[at], at below bytes.size(): one
// ASCII byte, one whole UTF-8 character, or one byte of none. A valid UTF-8
// character has no overlong form, no surrogate and nothing past U+10FFFF.
// Reads only bytes; a NUL is a control like any other.
ShownPiece shown_piece(std::string_view bytes, std::size_t at);

// True when a terminal could obey a piece of this kind instead of showing
// it: a control, a lone byte a Latin-1 terminal reads as a C1 control, or
// a control of the text's direction. Such a piece never reaches a person's
// terminal as it stands; a stray byte from 0xa0 on is a Latin-1 letter.
bool obeyed_by_terminal(ShownKind kind);

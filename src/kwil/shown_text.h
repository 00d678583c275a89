// What a terminal makes of bytes shown to it. A stored name, a note or a
// path may come from anywhere; a control among its bytes could move the
// cursor, clear the screen or end a line to fake one of the program's own.
// Every printer of such bytes (kwil2file's '?', kwiltool's escapes) finds
// the controls by this one classification and decides only how to show them.
#pragma once

#include <cstddef>
#include <string_view>

enum class ShownKind {
    printable,  // printable ASCII, or one valid UTF-8 character past the controls
    control,    // a C0 control or DEL (one byte), or a C1 control (U+0080 to U+009F) in UTF-8
    stray_c1,   // a byte from 0x80 to 0x9f in no valid UTF-8 character: a C1
                // control to a terminal that reads bytes as Latin-1
    stray,      // a byte from 0xa0 to 0xff in no valid UTF-8 character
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

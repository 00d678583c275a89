// Header text from a container and paths made safe to print, what a
// terminal could obey among them found by shown_piece: a container may come
// from anywhere, and its bytes must not move a terminal's cursor, clear its
// screen, turn a name around or fake a line of the report.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

struct EscapedText {
    std::string text;
    bool control;   // held a control character, or a control of the text's direction
    bool not_utf8;  // held bytes that are not valid UTF-8
};

// Returns bytes as printable text. Printable ASCII and valid UTF-8
// sequences stay as they are. Escaped, C-style: a backslash as "\\", so
// that an escape cannot be forged; BEL, BS, TAB, LF, VT, FF and CR as "\a",
// "\b", "\t", "\n", "\v", "\f", "\r"; every other byte below 0x20, 0x7f,
// and each byte of a C1 control (U+0080 to U+009F, which some terminals
// obey) and of a control of the text's direction (U+202A to U+202E, U+2066
// to U+2069, U+200E, U+200F, U+061C) as "\xHH"; each byte that is not part
// of a valid UTF-8 sequence as "\xHH" too. Sets control and not_utf8 for
// what it found.
EscapedText escape_text(std::string_view bytes);

// Returns a path as messages show it: as the user gave it, but with each
// piece a terminal could obey (a control, a lone byte from 0x80 to 0x9f, a
// control of the text's direction) escaped as escape_text escapes it, and
// under POSIX paths each backslash as "\\", so that a name holding the
// four characters "\x1b" never shows as one holding ESC. Under Windows
// paths a backslash separates components and stays as it is. Other bytes
// (a Latin-1 name's) stay as they are.
std::string escape_path(std::string_view path, PathStyle style);

// The same, in this system's path style.
std::string escape_path(std::string_view path);

// Returns the text of a message with each piece a terminal could obey
// escaped as escape_path escapes it, and nothing else: the paths and names
// a message holds are escaped already, and stay as they are.
std::string escape_controls(std::string_view text);

#include "kwiltool/escaped_text.h"

#include <cstdint>

#include "kwil/shown_text.h"

namespace {

void append_hex(std::string& text, std::uint8_t byte)
{
    static const char kDigits[] = "0123456789abcdef";
    text += "\\x";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
}

// The escape of a byte below 0x20 or 0x7f.
void append_control(std::string& text, std::uint8_t byte)
{
    static const char kLetters[] = "abtnvfr";  // 0x07 to 0x0d
    if (byte >= 0x07 && byte <= 0x0d) {
        text += '\\';
        text += kLetters[byte - 0x07];
    } else {
        append_hex(text, byte);
    }
}

// How a kind of name shows what no terminal obeys: text doubles its
// backslashes, so that no escape can be forged, and escapes every byte that
// is not valid UTF-8; a path doubles them where a backslash is no
// separator, and keeps a Latin-1 name's bytes as the user gave them.
struct EscapeRule {
    bool double_backslash;
    bool keep_stray;
};

void append_hex_bytes(std::string& text, std::string_view bytes)
{
    for (char c : bytes)
        append_hex(text, static_cast<std::uint8_t>(c));
}

EscapedText escape(std::string_view bytes, EscapeRule rule)
{
    EscapedText escaped{{}, false, false};
    escaped.text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        ShownPiece piece = shown_piece(bytes, at);
        std::string_view piece_bytes(bytes.data() + at, piece.length);
        auto byte = static_cast<std::uint8_t>(bytes[at]);
        switch (piece.kind) {
        case ShownKind::control:
        case ShownKind::direction:
            if (piece.length == 1)
                append_control(escaped.text, byte);
            else
                append_hex_bytes(escaped.text, piece_bytes);
            escaped.control = true;
            break;
        case ShownKind::stray_c1:
        case ShownKind::stray:
            if (!obeyed_by_terminal(piece.kind) && rule.keep_stray)
                escaped.text += static_cast<char>(byte);
            else
                append_hex(escaped.text, byte);
            escaped.not_utf8 = true;
            break;
        case ShownKind::printable:
            if (byte == '\\' && rule.double_backslash)
                escaped.text += '\\';
            escaped.text.append(piece_bytes);
            break;
        }
        at += piece.length;
    }
    return escaped;
}

} // namespace

EscapedText escape_text(std::string_view bytes)
{
    return escape(bytes, {true, false});
}

std::string escape_path(std::string_view path, PathStyle style)
{
    return escape(path, {style == PathStyle::posix, true}).text;
}

std::string escape_path(std::string_view path)
{
    return escape_path(path, path_style());
}

std::string escape_controls(std::string_view text)
{
    return escape(text, {false, true}).text;
}

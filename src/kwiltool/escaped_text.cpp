#include "kwiltool/escaped_text.h"

#include <cstdint>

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

bool is_continuation(std::uint8_t byte) { return (byte & 0xc0) == 0x80; }

// The length of the valid UTF-8 sequence of two or more bytes that starts
// at bytes[at], or 0 when none does: no overlong forms, no surrogates,
// nothing above U+10FFFF.
std::size_t sequence_length(std::string_view bytes, std::size_t at)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
    std::uint8_t lead = byte(0);
    std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                         : lead >= 0xe0 && lead <= 0xef ? 3
                         : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                        : 0;
    if (length == 0 || bytes.size() - at < length)
        return 0;
    // The second byte's range narrows for the leads that could otherwise
    // start an overlong form, a surrogate or a value past U+10FFFF.
    std::uint8_t low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
    std::uint8_t high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
    if (byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!is_continuation(byte(i)))
            return 0;
    return length;
}

} // namespace

namespace {

// Escapes bytes for text (every byte that is not valid UTF-8, and the
// backslash, escaped too) or for a path (those kept as they are, so that a
// Windows path keeps its single backslashes and a Latin-1 name its bytes).
EscapedText escape(std::string_view bytes, bool path)
{
    EscapedText escaped{{}, false, false};
    escaped.text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        auto byte = static_cast<std::uint8_t>(bytes[at]);
        if (byte < 0x20 || byte == 0x7f) {
            append_control(escaped.text, byte);
            escaped.control = true;
            ++at;
        } else if (byte == '\\' && !path) {
            escaped.text += "\\\\";
            ++at;
        } else if (byte < 0x80) {
            escaped.text += static_cast<char>(byte);
            ++at;
        } else if (std::size_t length = sequence_length(bytes, at); length == 0) {
            // A lone byte from 0x80 to 0x9f is a C1 control to a terminal
            // that reads bytes as Latin-1.
            if (!path || byte < 0xa0)
                append_hex(escaped.text, byte);
            else
                escaped.text += static_cast<char>(byte);
            escaped.not_utf8 = true;
            escaped.control = escaped.control || (path && byte < 0xa0);
            ++at;
        } else if (byte == 0xc2 && static_cast<std::uint8_t>(bytes[at + 1]) < 0xa0) {
            append_hex(escaped.text, byte);  // a C1 control, U+0080 to U+009F
            append_hex(escaped.text, static_cast<std::uint8_t>(bytes[at + 1]));
            escaped.control = true;
            at += 2;
        } else {
            escaped.text.append(bytes.substr(at, length));
            at += length;
        }
    }
    return escaped;
}

} // namespace

EscapedText escape_text(std::string_view bytes)
{
    return escape(bytes, false);
}

std::string escape_path(std::string_view path)
{
    return escape(path, true).text;
}

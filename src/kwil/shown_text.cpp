#include "kwil/shown_text.h"

#include <cstdint>

namespace {

bool is_continuation(std::uint8_t byte) { return (byte & 0xc0) == 0x80; }

// The length of the valid UTF-8 sequence of two or more bytes that starts
// at bytes[at], or 0 when none does.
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

// True for the UTF-8 sequence of length bytes at bytes[at], a valid one,
// that encodes a control of the text's direction.
bool is_direction_control(std::string_view bytes, std::size_t at, std::size_t length)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
    if (length == 2)
        return byte(0) == 0xd8 && byte(1) == 0x9c;  // U+061C
    if (length != 3 || byte(0) != 0xe2)
        return false;
    std::uint8_t last = byte(2);
    if (byte(1) == 0x80)  // U+200E, U+200F; U+202A to U+202E
        return last == 0x8e || last == 0x8f || (last >= 0xaa && last <= 0xae);
    return byte(1) == 0x81 && last >= 0xa6 && last <= 0xa9;  // U+2066 to U+2069
}

} // namespace

ShownPiece shown_piece(std::string_view bytes, std::size_t at)
{
    auto byte = static_cast<std::uint8_t>(bytes[at]);
    if (byte < 0x20 || byte == 0x7f)
        return {ShownKind::control, 1};
    if (byte < 0x80)
        return {ShownKind::printable, 1};
    std::size_t length = sequence_length(bytes, at);
    if (length == 0)
        return {byte < 0xa0 ? ShownKind::stray_c1 : ShownKind::stray, 1};
    // U+0080 to U+009F, which some terminals obey as controls.
    if (byte == 0xc2 && static_cast<std::uint8_t>(bytes[at + 1]) < 0xa0)
        return {ShownKind::control, 2};
    if (is_direction_control(bytes, at, length))
        return {ShownKind::direction, length};
    return {ShownKind::printable, length};
}

bool obeyed_by_terminal(ShownKind kind)
{
    return kind == ShownKind::control || kind == ShownKind::stray_c1 ||
           kind == ShownKind::direction;
}

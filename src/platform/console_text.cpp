#include "platform/console_text.h"

namespace {

constexpr char16_t kReplacement = 0xfffd;

// Appends the UTF-16 of code point to units at *count.
void put_unit(std::uint32_t code_point, char16_t* units, std::size_t* count)
{
    if (code_point == '\n') {
        units[(*count)++] = '\r';
        units[(*count)++] = '\n';
    } else if (code_point >= 0x10000) {
        code_point -= 0x10000;
        units[(*count)++] = static_cast<char16_t>(0xd800 + (code_point >> 10));
        units[(*count)++] = static_cast<char16_t>(0xdc00 + (code_point & 0x3ff));
    } else {
        units[(*count)++] = static_cast<char16_t>(code_point);
    }
}

// Starts a character at byte, between characters: ASCII is put at once, a
// lead byte waits in decoding for its continuation bytes, any other byte
// is U+FFFD. The second byte's range narrows for the leads that could
// otherwise begin an overlong form, a surrogate or a value past U+10FFFF.
void start_character(Utf8Decoding& decoding, std::uint8_t byte, char16_t* units,
                     std::size_t* count)
{
    decoding.low = 0x80;
    decoding.high = 0xbf;
    if (byte < 0x80) {
        put_unit(byte, units, count);
    } else if (byte >= 0xc2 && byte <= 0xdf) {
        decoding = {byte & 0x1fu, 1, 0x80, 0xbf};
    } else if (byte >= 0xe0 && byte <= 0xef) {
        decoding = {byte & 0x0fu, 2, static_cast<std::uint8_t>(byte == 0xe0 ? 0xa0 : 0x80),
                    static_cast<std::uint8_t>(byte == 0xed ? 0x9f : 0xbf)};
    } else if (byte >= 0xf0 && byte <= 0xf4) {
        decoding = {byte & 0x07u, 3, static_cast<std::uint8_t>(byte == 0xf0 ? 0x90 : 0x80),
                    static_cast<std::uint8_t>(byte == 0xf4 ? 0x8f : 0xbf)};
    } else {
        put_unit(kReplacement, units, count);
    }
}

} // namespace

std::size_t utf16_of_text(Utf8Decoding& decoding, const char* text, std::size_t size,
                          char16_t* units)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < size; ++at) {
        auto byte = static_cast<std::uint8_t>(text[at]);
        if (decoding.needed == 0) {
            start_character(decoding, byte, units, &count);
            continue;
        }
        if (byte < decoding.low || byte > decoding.high) {
            // The character ends short: its bytes so far are one U+FFFD,
            // and this byte begins anew.
            decoding.needed = 0;
            put_unit(kReplacement, units, &count);
            start_character(decoding, byte, units, &count);
            continue;
        }
        decoding.partial = decoding.partial << 6 | (byte & 0x3fu);
        decoding.low = 0x80;
        decoding.high = 0xbf;
        if (--decoding.needed == 0)
            put_unit(decoding.partial, units, &count);
    }
    return count;
}

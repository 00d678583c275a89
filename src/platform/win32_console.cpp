// Text on Windows: where standard output or error is a console, through the
// console's own call for characters (WriteConsoleW), which shows them
// whatever the console's code page; anywhere else, the stream's bytes.
#include <algorithm>
#include <cstdlib>

#include "platform/console.h"
#include "platform/console_text.h"
#include "platform/win32_common.h"

namespace {

// Text goes to a console this many bytes at a time, converted on the stack.
constexpr std::size_t kPieceBytes = 512;
// Formatted text up to this size is made on the stack, longer on the heap.
constexpr std::size_t kFormatRoom = 1024;

// What is known of standard output or standard error: whether it is a
// console, asked of the system once, and where the decoding of the text
// written to it stands.
struct StandardStream {
    bool asked;
    bool console;
    Utf8Decoding decoding;
};

StandardStream standard_streams[2];

bool handle_is_console(HANDLE handle)
{
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// The entry of stream when it is standard output or error, the system
// asked the first time; null for any other stream. Called with stream
// locked.
StandardStream* standard_stream(std::FILE* stream)
{
    StandardStream* entry = stream == stdout   ? &standard_streams[0]
                            : stream == stderr ? &standard_streams[1]
                                               : nullptr;
    if (entry != nullptr && !entry->asked) {
        entry->console = handle_is_console(handle_of_stream(stream));
        entry->asked = true;
    }
    return entry;
}

// The decoding of stream's text when it is a console's, else null.
Utf8Decoding* console_decoding(std::FILE* stream)
{
    _lock_file(stream);
    StandardStream* entry = standard_stream(stream);
    _unlock_file(stream);
    return entry != nullptr && entry->console ? &entry->decoding : nullptr;
}

bool write_units(HANDLE console, const char16_t* units, std::size_t count)
{
    for (std::size_t at = 0; at < count;) {
        DWORD written = 0;
        if (!WriteConsoleW(console, units + at, static_cast<DWORD>(count - at), &written,
                           nullptr) ||
            written == 0)
            return false;
        at += written;
    }
    return true;
}

// Writes size bytes of text to the console beneath stream, a piece at a
// time. What the console does not take (it is closed, the process no
// longer has it) goes to the stream instead, as its bytes, so that the
// stream fails as its own write would, and is marked so.
bool write_console(std::FILE* stream, Utf8Decoding& decoding, const char* text,
                   std::size_t size)
{
    HANDLE console = handle_of_stream(stream);
    char16_t units[utf16_room(kPieceBytes)];
    for (std::size_t done = 0; done < size;) {
        std::size_t piece = std::min(size - done, kPieceBytes);
        std::size_t count = utf16_of_text(decoding, text + done, piece, units);
        if (!write_units(console, units, count)) {
            decoding = {};
            std::size_t rest = size - done;
            return std::fwrite(text + done, 1, rest, stream) == rest && std::fflush(stream) == 0;
        }
        done += piece;
    }
    return true;
}

} // namespace

bool is_console(std::FILE* stream)
{
    _lock_file(stream);
    StandardStream* entry = standard_stream(stream);
    bool console = entry != nullptr ? entry->console : handle_is_console(handle_of_stream(stream));
    _unlock_file(stream);
    return console;
}

bool write_text(std::FILE* stream, const char* text, std::size_t size)
{
    // Locked throughout, so that the text of two threads does not
    // interleave, nor a character that one cuts take the other's bytes.
    _lock_file(stream);
    Utf8Decoding* decoding = console_decoding(stream);
    // On a console after what the stream buffers, so that the text keeps
    // its place.
    bool written = decoding == nullptr
                       ? std::fwrite(text, 1, size, stream) == size
                       : std::fflush(stream) == 0 && write_console(stream, *decoding, text, size);
    _unlock_file(stream);
    return written;
}

int vprint_text(std::FILE* stream, const char* format, va_list args)
{
    if (console_decoding(stream) == nullptr)
        return std::vfprintf(stream, format, args);
    char room[kFormatRoom];
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(room, sizeof room, format, again);
    va_end(again);
    if (length < 0)
        return length;
    auto size = static_cast<std::size_t>(length);
    char* text = room;
    if (size >= sizeof room) {
        text = static_cast<char*>(std::malloc(size + 1));
        // No room to make the text in: its bytes, as the stream writes them.
        if (text == nullptr)
            return std::vfprintf(stream, format, args);
        std::vsnprintf(text, size + 1, format, args);
    }
    bool written = write_text(stream, text, size);
    if (text != room)
        std::free(text);
    return written ? length : -1;
}

// Text on POSIX: the bytes as they are, a terminal's reading of them its own.
#include "platform/console.h"

bool write_text(std::FILE* stream, const char* text, std::size_t size)
{
    return std::fwrite(text, 1, size, stream) == size;
}

int vprint_text(std::FILE* stream, const char* format, va_list args)
{
    return std::vfprintf(stream, format, args);
}

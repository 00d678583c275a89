// make_source KIND SIZE SEED OUT: writes SIZE bytes of test data to OUT.
// KIND: text (words, compressing about 3:1), random (incompressible), or
// mix (64 KiB of each in turn). The same arguments give the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Advances the caller's state and returns it multiplied. A state of 0 would stay 0 through all
// three shifts, so every later value would be 0 as well.
std::uint64_t next(std::uint64_t& state)
{
    // xorshift64*: fast and plenty for test data.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ull;
}

const char* const kWords[] = {
    "the", "of", "and", "record", "container", "window", "stream", "device",
    "chunk", "table", "header", "offset", "length", "prefix", "file", "data",
    "inflate", "block", "entry", "note", "name", "source", "bytes", "zlib",
    "handheld", "converter", "output", "input", "read", "write", "seek", "size",
    "is", "a", "to", "in", "for", "with", "on", "at", "by", "from", "each", "one",
    "two", "three", "first", "last", "next", "every", "some", "all", "none", "more",
    "less", "time", "order", "line", "page", "text", "value", "group", "bit", "byte",
};

// One draw serves a whole word: its remainder picks the word, the bits from 32 up choose newline
// or space, those from 40 up decide whether a number follows, and the top 16 are that number, at
// most 65535. Changing any of these changes the bytes a seed gives.
void fill_text(std::uint64_t& state, char* out, std::size_t size)
{
    std::size_t at = 0;
    while (at < size) {
        std::uint64_t r = next(state);
        const char* word = kWords[r % (sizeof kWords / sizeof kWords[0])];
        std::size_t length = std::strlen(word);
        for (std::size_t i = 0; i < length && at < size; ++i)
            out[at++] = word[i];
        if (at < size)
            out[at++] = (r >> 32) % 12 == 0 ? '\n' : ' ';
        // snprintf returns the length it wanted, not what it wrote. With 3 bytes left and 12345 to
        // print, it stores "12" and a NUL, and at moves on by 6, past size, which ends the loop.
        if (at < size && (r >> 40) % 97 == 0)  // numbers break up the words
            at += static_cast<std::size_t>(std::snprintf(out + at, size - at, "%u ",
                                                         static_cast<unsigned>(r >> 48)));
    }
}

void fill_random(std::uint64_t& state, char* out, std::size_t size)
{
    for (std::size_t at = 0; at < size; at += 8) {
        std::uint64_t r = next(state);
        // The last copy is cut to what remains: a size of 20 takes 8, 8 and 4 bytes.
        std::memcpy(out + at, &r, size - at < 8 ? size - at : 8);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("usage: make_source text|random|mix SIZE SEED OUT\n", stderr);
        return 2;
    }
    const char* kind = argv[1];
    unsigned long long size = std::strtoull(argv[2], nullptr, 10);
    // Without the 1 added, seed 0 would give the generator a state of 0, which it cannot leave.
    std::uint64_t state = std::strtoull(argv[3], nullptr, 10) * 0x9E3779B97F4A7C15ull + 1;
    std::FILE* out = std::fopen(argv[4], "wb");
    if (out == nullptr) {
        std::perror(argv[4]);
        return 1;
    }
    std::vector<char> block(64 * 1024 + 64);
    bool text_turn = true;
    for (unsigned long long done = 0; done < size;) {
        // A SIZE of 100000 is written as 65536 and then 34464 bytes. The generator's state carries
        // on from one block to the next.
        std::size_t n = static_cast<std::size_t>(
            size - done < 64 * 1024 ? size - done : 64 * 1024);
        bool text = std::strcmp(kind, "text") == 0 ||
                    (std::strcmp(kind, "mix") == 0 && text_turn);
        if (text)
            fill_text(state, block.data(), n);
        else
            fill_random(state, block.data(), n);
        // Flipped for each block whatever the kind, but only mix looks at it.
        text_turn = !text_turn;
        if (std::fwrite(block.data(), 1, n, out) != n) {
            std::perror(argv[4]);
            return 1;
        }
        done += n;
    }
    // fclose writes out what is still buffered, so a disk that fills up at the end shows only
    // here.
    return std::fclose(out) == 0 ? 0 : 1;
}

// What the unit tests share: records and containers made with zlib's own
// calls, a stream read back, and a scratch directory of a test's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// size bytes that do not compress, the same for the same seed.
Bytes random_bytes(std::size_t size, unsigned seed);

// data as a zlib stream at level, made by compress2.
Bytes deflated(const Bytes& data, int level);

// stream as a record: its shortest length prefix, then stream itself.
Bytes framed(const Bytes& stream);

// What an entry may point at besides one of the records: 10 bytes past the
// end of the file, or 2^31.
inline constexpr std::size_t kPastTheFile = SIZE_MAX - 1;
inline constexpr std::size_t kAt2To31 = SIZE_MAX;

// A container whose header holds record_count and a zero name and note, and
// whose records follow its table one after another, in the order given.
// Entry 0 is zero; each entry i from 1 on points at records[pick(i)], or
// where kPastTheFile or kAt2To31 say.
Bytes container_of(const std::vector<Bytes>& records, std::uint32_t record_count,
                   const std::function<std::size_t(std::uint32_t)>& pick);

// size bytes of text-like data, words in a seeded order, which deflate
// compresses about 3:1.
Bytes text_bytes(std::size_t size, unsigned seed);

// The container pack writes for source at level, storing name, made by the
// project's own builder; empty, the test failed, when it cannot be made.
Bytes packed_container(const Bytes& source, int level, const char* name = "out.bin");

// Everything stream holds from its start: it is rewound first.
std::string read_all(std::FILE* stream);

// A directory made for one test under the system's temporary directory,
// which no other run, at the same time or before, has, and removed with
// everything in it when it goes out of scope. path is empty when none could
// be made (errno says why).
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

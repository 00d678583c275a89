// floor CONTAINER: the cost of zlib alone for a container. Reads the whole
// file into memory, then makes exactly the converter's uncompress calls,
// record by record, into one 4096-byte block, and writes nothing. Prints
// the number of records and inflated bytes, so that a run can be checked.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <zlib.h>

#include "kwil/container_format.h"
#include "kwil/record_reader.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: floor CONTAINER\n", stderr);
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::rewind(file);
    std::vector<std::uint8_t> data(size > 0 ? static_cast<std::size_t>(size) : 0);
    data.resize(std::fread(data.data(), 1, data.size(), file));
    std::fclose(file);

    ContainerHeader header =
        parse_header(std::span(data.data(), std::min(data.size(), kHeaderSize)));
    std::size_t entries = entries_supplied(header.record_count, data.size());
    std::uint8_t block[kBlockSize];
    std::uint64_t inflated = 0;
    for (std::size_t i = 1; i < entries; ++i) {
        std::uint32_t offset = read_le32(data.data() + kTableOffset + i * kEntrySize);
        if (offset >= data.size() || offset >= kOffsetLimit)
            continue;
        std::span<const std::uint8_t> window(data.data() + offset,
                                             std::min(kWindowSize, data.size() - offset));
        LengthPrefix prefix = decode_length_prefix(window);
        if (prefix.size == 0)
            continue;
        uLongf length = sizeof block;
        uncompress(block, &length, window.data() + prefix.size,
                   std::min<uLong>(prefix.packed_length, window.size() - prefix.size));
        inflated += length;
    }
    std::printf("%zu records, %llu bytes\n", entries > 1 ? entries - 1 : 0,
                static_cast<unsigned long long>(inflated));
    return 0;
}

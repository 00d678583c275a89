// The conversion run over arbitrary container bytes. After each input:
// the container is unchanged; the run printed only the lines it can print;
// at most one file appeared, under the stored name, and only when that name
// is accepted; the output holds at most 4096 bytes per converted entry, and
// it is what the format's rules give when applied to the input in memory,
// which catches any byte taken from outside what the file supplied.
#include <algorithm>
#include <cstdint>
#include <string>

#include <zlib.h>

#include "fuzz_support.h"
#include "output_name.h"

namespace {

// A header field's text as the format defines it: up to its first zero
// byte, within what the input holds of the field.
std::string field(const std::uint8_t* data, std::size_t size, std::size_t offset,
                  std::size_t width)
{
    std::string text;
    for (std::size_t i = offset; i < offset + width && i < size && data[i] != 0; ++i)
        text.push_back(static_cast<char>(data[i]));
    return text;
}

std::uint64_t read_u32(const std::uint8_t* p)
{
    return p[0] | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
           std::uint64_t{p[3]} << 24;
}

// The output by the format's rules, from the input held in memory: each
// entry's window is the input from its offset, at most 4096 bytes.
std::string reference_output(const std::uint8_t* data, std::size_t size,
                             std::uint64_t entries)
{
    std::string output;
    for (std::uint64_t i = 1; i < entries; ++i) {
        std::uint64_t offset = read_u32(data + 92 + 16 * i);
        if (offset >= size || offset >= (1u << 31))
            continue;
        std::size_t window = std::min<std::size_t>(4096, size - offset);
        const std::uint8_t* record = data + offset;
        std::uint64_t length = 0;
        std::size_t prefix = 0;
        for (std::size_t k = 0; k < 5 && k < window; ++k) {
            length |= (std::uint64_t{record[k]} >> 1) << (7 * k);
            if (record[k] & 1) {
                prefix = k + 1;
                break;
            }
        }
        if (prefix == 0 || length >> 32 != 0)
            continue;
        std::uint8_t block[4096];
        uLongf inflated = sizeof block;
        uncompress(block, &inflated, record + prefix,
                   static_cast<uLong>(std::min<std::uint64_t>(length, window - prefix)));
        output.append(reinterpret_cast<const char*>(block), inflated);
    }
    return output;
}

void run_one(const std::uint8_t* data, std::size_t size)
{
    write_file("c.kwl", data, size);
    std::string printed = convert_to_string("c.kwl");

    std::string name = field(data, size, 0, 32);
    std::string note = field(data, size, 32, 56);
    std::string head = "Reading:      c.kwl\nWriting:      " + name + " (" + note + ")\n";
    std::string tail = printed.substr(0, head.size()) == head ? printed.substr(head.size()) : "?";
    if (tail != "" && tail != "Unable to open file for writing\n" &&
        tail != "Unable to write file\n")
        invariant_failed("printed lines", printed);

    bool exists = false;
    if (read_file("c.kwl", &exists) != std::string(reinterpret_cast<const char*>(data), size))
        invariant_failed("container changed", name);

    std::string listing = list_scratch_dir();
    bool created = listing != "c.kwl";
    if (tail == "Unable to open file for writing\n" || stored_name_refused(name)) {
        if (created || tail != "Unable to open file for writing\n")
            invariant_failed("refused name", name + " / " + listing);
        return;
    }
    std::string output = read_file(name.c_str(), &exists);
    if (!exists)
        invariant_failed("no output file", name + " / " + listing);
    // Only "." components can come before the file's own name: no other
    // directory exists here.
    std::string base = name.substr(name.rfind('/') + 1);
    if (listing != "c.kwl/" + base && listing != base + "/c.kwl")
        invariant_failed("files other than the output", name + " / " + listing);

    std::uint64_t count = size >= 92 ? read_u32(data + 88) : 0;
    std::uint64_t entries = size > 92 ? std::min<std::uint64_t>(count, (size - 92) / 16) : 0;
    std::uint64_t converted = entries > 1 ? entries - 1 : 0;
    if (output.size() > 4096 * converted)
        invariant_failed("output larger than 4096 bytes per entry", name);
    if (tail.empty() && output != reference_output(data, size, entries))
        invariant_failed("output differs from the format's rules", name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return run_in_scratch_dir(run_one, data, size);
}

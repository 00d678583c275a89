// The conversion run over arbitrary container bytes. After each input:
// the container is unchanged; the run printed only the lines it can print;
// at most one file appeared, under the stored name, and only when that name
// is accepted; the output holds at most 4096 bytes per converted entry, and
// it is what the format's rules give when applied to the input in memory,
// which catches any byte taken from outside what the file supplied.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "kwil/name_rules.h"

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

    std::uint64_t entries = reference_entries(data, size);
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

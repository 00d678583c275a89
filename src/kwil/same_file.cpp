#include "kwil/same_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kwil/name_rules.h"

namespace {

bool same_numbers(const FileIdentity& a, const FileIdentity& b)
{
    return a.number == b.number && a.number_high == b.number_high;
}

// The path the system keeps for side, in buffer (kPathSize bytes); null
// when it cannot be had.
const char* system_path(const FileSide& side, char* buffer)
{
    if (side.system_path != nullptr)
        return side.system_path;
    return system_path_of(side.handle, buffer, kPathSize) ? buffer : nullptr;
}

} // namespace

Sameness identity_verdict(const FileFacts& a, const FileFacts& b)
{
    const FileIdentity& one = a.identity;
    const FileIdentity& other = b.identity;
    bool both_known = one.known && other.known;
    bool devices_apart = one.device_known && other.device_known && one.device != other.device;
    if (both_known && !devices_apart && same_numbers(one, other))
        return Sameness::same;
    if (a.kind != FileKind::regular || b.kind != FileKind::regular)
        return Sameness::different;
    if (!both_known)
        return Sameness::same;
    if (devices_apart || !one.device_known || !other.device_known)
        return Sameness::different;
    // One file system, two numbers: two files, unless it numbers a file once
    // per spelling.
    if (!a.numbered_per_spelling && !b.numbered_per_spelling)
        return Sameness::different;
    return Sameness::by_spelling;
}

bool spellings_may_match(std::string_view path_a, std::string_view path_b)
{
    return equal_ignoring_ascii_case(path_a, path_b);
}

FileSide side_of(FileHandle handle)
{
    FileSide side{{}, handle, nullptr};
    facts_of(handle, &side.facts);
    return side;
}

bool same_file(const FileSide& a, const FileSide& b)
{
    switch (identity_verdict(a.facts, b.facts)) {
    case Sameness::same:
        return true;
    case Sameness::different:
        return false;
    case Sameness::by_spelling:
        break;
    }
    // The names the file system keeps, not those given: a link to the
    // container, or /dev/stdin, names it under another name. On the heap:
    // two paths are large for a small stack.
    auto* buffers = static_cast<char*>(std::malloc(2 * kPathSize));
    if (buffers == nullptr) {
        errno = ENOMEM;
        return true;
    }
    const char* path_a = system_path(a, buffers);
    const char* path_b = system_path(b, buffers + kPathSize);
    bool one = path_a == nullptr || path_b == nullptr ||
               (spellings_may_match(path_a, path_b) &&
                spellings_found(path_a, a.facts.identity.device, base_name(path_b)));
    std::free(buffers);
    return one;
}

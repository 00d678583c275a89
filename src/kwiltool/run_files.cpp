#include "kwiltool/run_files.h"

#include <cstring>

namespace {

std::uint64_t identity_key(const FileIdentity& identity)
{
    return identity.number * 0x9E3779B97F4A7C15u ^ identity.device;
}

std::string folded_name(const char* path)
{
    std::string name = base_name(path);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

void add_file(RunFiles& run, const char* path, const char* written_for,
              std::FILE* stream = nullptr)
{
    std::size_t index = run.files.size();
    FileIdentity identity{};
    bool known = stream != nullptr ? identity_of_stream(stream, &identity)
                                   : identity_of(path, &identity);
    run.files.push_back({path, written_for, known, identity});
    if (known)
        run.by_identity.emplace(identity_key(identity), index);
    run.by_name.emplace(folded_name(path), index);
}

} // namespace

void add_run_input(RunFiles& run, const char* path)
{
    if (std::strcmp(path, "-") != 0)
        add_file(run, path, "");
    else if (const char* input = standard_input_path(); input != nullptr)
        add_file(run, input, "", stdin);
}

void add_run_output(RunFiles& run, const char* path, const char* written_for)
{
    add_file(run, path, written_for);
}

const RunFile* run_file_at(const RunFiles& run, const char* path)
{
    // One identity is one file; the key only narrows the search.
    FileIdentity identity;
    if (identity_of(path, &identity)) {
        auto [first, end] = run.by_identity.equal_range(identity_key(identity));
        for (auto it = first; it != end; ++it) {
            const RunFile& file = run.files[it->second];
            if (file.identity.device == identity.device && file.identity.number == identity.number)
                return &file;
        }
    }
    // A card numbers one file once per spelling: same_file tells those.
    auto [first, end] = run.by_name.equal_range(folded_name(path));
    for (auto it = first; it != end; ++it)
        if (same_file(run.files[it->second].path.c_str(), path))
            return &run.files[it->second];
    return nullptr;
}

/*
 * Keeps the files of a run in one list, with indexes into it by identity, by folded name, and for
 * regular files without an identity. An input is added in one step. An output takes two,
 * reserve_run_output and then add_run_output, with nothing added between them, since the second
 * fills in the last element of the list. run_file_at collects candidates from the three indexes
 * and lets same_file decide.
 */
#include "kwiltool/run_files.h"

#include <cstring>
#include <memory>

namespace {

std::uint64_t identity_key(const FileIdentity& identity)
{
    // The multiplication wraps modulo 2^64 and two identities may share a key; that costs an extra
    // comparison, never a wrong match.
    return identity.number * 0x9E3779B97F4A7C15u ^ identity.number_high;
}

std::string folded_name(const char* path)
{
    std::string name = base_name(path);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// Adds the file open as handle (kNoHandle: none there), known by path.
void add_file(RunFiles& run, const char* path, const char* written_for, FileHandle handle)
{
    std::size_t index = run.files.size();
    FileSide side = side_of(handle);
    auto system_path = std::make_unique<char[]>(kPathSize);
    bool path_known = handle != kNoHandle && system_path_of(handle, system_path.get(), kPathSize);
    run.files.push_back({path, written_for, side.facts, path_known ? system_path.get() : ""});
    // A file that is neither identified nor regular, such as an input not there, is listed by name
    // alone.
    if (side.facts.identity.known)
        run.by_identity.emplace(identity_key(side.facts.identity), index);
    else if (side.facts.kind == FileKind::regular)
        run.unknown.push_back(index);
    run.by_name.emplace(folded_name(path), index);
}

void add_path(RunFiles& run, const char* path, const char* written_for, bool follow)
{
    FileHandle handle = open_handle(path, follow);
    add_file(run, path, written_for, handle);
    close_handle(handle);
}

} // namespace

void add_run_input(RunFiles& run, const char* path)
{
    // The standard input stream goes straight to add_file, because add_path would close its
    // handle.
    if (std::strcmp(path, "-") != 0)
        add_path(run, path, "", true);
    else
        add_file(run, "standard input", "", handle_of(stdin));
}

void reserve_run_output(RunFiles& run, const char* path, const char* written_for)
{
    std::size_t index = run.files.size();
    // Facts of no file until it is added: it matches nothing meanwhile.
    run.files.push_back({path, written_for, FileFacts{FileKind::other, {}, 0, false}, ""});
    run.files.back().system_path.reserve(kPathSize);
    run.by_name.emplace(folded_name(path), index);
    run.by_identity.reserve(run.by_identity.size() + 1);
    // Emplacing and at once extracting leaves an allocated node that already holds the index; key
    // 0 is a placeholder until add_run_output sets the real one.
    run.spare = run.by_identity.extract(run.by_identity.emplace(0, index));
}

void add_run_output(RunFiles& run)
{
    RunFile& file = run.files.back();
    FileHandle handle = open_handle(file.path.c_str(), false);
    facts_of(handle, &file.facts);
    // Within the room reserved: no reservation here.
    file.system_path.resize(kPathSize - 1);
    if (!system_path_of(handle, file.system_path.data(), kPathSize))
        file.system_path[0] = '\0';
    // Cuts the string back to the path's real length, or to "" when the system gave none.
    file.system_path.resize(std::strlen(file.system_path.c_str()));
    close_handle(handle);
    if (file.facts.identity.known && !run.spare.empty()) {
        // A key can be changed only while its node is outside the map. The insert then reuses that
        // node, in buckets reserved beforehand.
        run.spare.key() = identity_key(file.facts.identity);
        run.by_identity.insert(std::move(run.spare));
    } else if (file.facts.kind == FileKind::regular && run.unknown.capacity() > run.unknown.size()) {
        run.unknown.push_back(run.files.size() - 1);
    }
}

// The pointer returned leads into run.files, so adding another file may invalidate it.
const RunFile* run_file_at(const RunFiles& run, const FileSide& side, const char* name)
{
    auto same = [&side](const RunFile& file) {
        // Compares by the facts and path kept when the file was added, without opening it again.
        FileSide known{file.facts, kNoHandle,
                       file.system_path.empty() ? nullptr : file.system_path.c_str()};
        return same_file(known, side);
    };
    // One identity is one file; the key only narrows the search.
    if (side.facts.identity.known) {
        auto [first, end] = run.by_identity.equal_range(identity_key(side.facts.identity));
        for (auto it = first; it != end; ++it)
            if (same(run.files[it->second]))
                return &run.files[it->second];
    }
    // A card numbers one file once per spelling: same_file tells those.
    auto [first, end] = run.by_name.equal_range(folded_name(name));
    for (auto it = first; it != end; ++it)
        if (same(run.files[it->second]))
            return &run.files[it->second];
    for (std::size_t index : run.unknown)
        if (same(run.files[index]))
            return &run.files[index];
    return nullptr;
}

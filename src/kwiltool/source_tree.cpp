#include "kwiltool/source_tree.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "kwil/name_rules.h"
#include "platform/files.h"

namespace {

struct DirectoryEntry {
    std::string name;
    EntryKind kind;
};

struct Level {
    std::string path;   // with a separator at its end
    std::string below;  // the same below the root, "" for the root
    std::vector<DirectoryEntry> entries;
    std::size_t next;
};

bool is_container_name(const std::string& name)
{
    return name.size() >= 4 &&
           equal_ignoring_ascii_case(std::string_view(name).substr(name.size() - 4), ".kwl");
}

// Lists the directory at path into level, in byte order of the names.
bool open_level(const std::string& path, const std::string& below, Level* level)
{
    level->path = path;
    level->below = below;
    level->entries.clear();
    level->next = 0;
    bool read = list_directory(
        path.c_str(),
        [](void* context, const char* name, EntryKind kind) {
            static_cast<std::vector<DirectoryEntry>*>(context)->push_back({name, kind});
        },
        &level->entries);
    std::sort(level->entries.begin(), level->entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return read;
}

} // namespace

bool walk_source_tree(const char* root, const TreeVisitor& visitor)
{
    std::string start = root;
    char last = start.empty() ? '/' : start.back();
    if (last != '/' && !(kPlatformNameRules == NameRules::windows && (last == '\\' || last == ':')))
        start += '/';
    std::vector<Level> levels(1);
    // What was listed before a failure is still walked.
    if (!open_level(start, "", &levels[0])) {
        visitor.unreadable(visitor.context, root, errno);
        if (levels[0].entries.empty())
            return false;
    }
    std::size_t depth = 1;
    while (depth > 0) {
        Level& level = levels[depth - 1];
        if (level.next == level.entries.size()) {
            --depth;
            continue;
        }
        const DirectoryEntry& entry = level.entries[level.next++];
        std::string path = level.path + entry.name;
        std::string below = level.below + entry.name;
        switch (entry.kind) {
        case EntryKind::file:
            if (is_container_name(entry.name))
                visitor.left_out(visitor.context, path, "a container already");
            else
                visitor.file(visitor.context, path, below);
            break;
        case EntryKind::other:
            visitor.left_out(visitor.context, path, "not a regular file");
            break;
        case EntryKind::directory:
            if (levels.size() == depth)
                levels.emplace_back();  // level is not used past here: it may have moved
            if (!open_level(path + '/', below + '/', &levels[depth]))
                visitor.unreadable(visitor.context, path, errno);
            ++depth;
            break;
        }
    }
    return true;
}

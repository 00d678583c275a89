#include "kwiltool/source_tree.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "kwil/name_rules.h"
#include "platform/paths.h"

namespace {

struct DirectoryEntry {
    std::string name;
    EntryKind kind;
};

struct Level {
    Directory* dir;     // held while its entries are walked; null once let go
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

// Lists the directory dir, held by level from now on, into level, in byte
// order of the names.
bool open_level(Directory* dir, const std::string& path, const std::string& below, Level* level)
{
    level->dir = dir;
    level->path = path;
    level->below = below;
    level->entries.clear();
    level->next = 0;
    bool read = list_entries(
        dir,
        [](void* context, const char* name, EntryKind kind) {
            static_cast<std::vector<DirectoryEntry>*>(context)->push_back({name, kind});
        },
        &level->entries);
    int error = errno;
    std::sort(level->entries.begin(), level->entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    errno = error;
    return read;
}

void close_level(Level& level)
{
    close_directory(level.dir);
    level.dir = nullptr;
}

// Opens the directory entry within level as the next level, its paths
// ended with separator: told unreadable when it cannot be opened as one
// (ENOTDIR for a link put in its place since it was listed, which is never
// followed) or read. False when it was not opened.
bool descend(Level& level, const DirectoryEntry& entry, Level* next, char separator,
             const TreeVisitor& visitor)
{
    std::string path = level.path + entry.name;
    Directory* dir = open_directory_in(level.dir, entry.name.c_str());
    if (dir == nullptr) {
        visitor.unreadable(visitor.context, path, errno);
        return false;
    }
    if (!open_level(dir, path + separator, level.below + entry.name + separator, next))
        visitor.unreadable(visitor.context, path, errno);
    return true;
}

// Tells visitor of entry, the next of level; true when it is a directory
// that was opened as the level below.
bool visit(Level& level, const DirectoryEntry& entry, Level* below, char separator,
           const TreeVisitor& visitor)
{
    std::string path = level.path + entry.name;
    switch (entry.kind) {
    case EntryKind::file:
        if (is_container_name(entry.name))
            visitor.left_out(visitor.context, path, "a container already");
        else
            visitor.file(visitor.context, level.dir, entry.name.c_str(), path,
                         level.below + entry.name);
        return false;
    case EntryKind::other:
        visitor.left_out(visitor.context, path, "not a regular file");
        return false;
    case EntryKind::directory:
        break;
    }
    return descend(level, entry, below, separator, visitor);
}

} // namespace

bool walk_source_tree(const char* root, const TreeVisitor& visitor)
{
    // Names are joined below the root with the separator its user typed
    // (tree\sub\x.txt below tree\sub).
    std::string start(join_path(root, "", nullptr, 0), '\0');
    join_path(root, "", start.data(), start.size() + 1);
    char separator = path_separator_of(root);
    std::vector<Level> levels(1);
    // The root is the user's own: a link to a directory is taken as one.
    Directory* dir = open_directory(root);
    // What was listed before a failure is still walked.
    if (dir == nullptr || !open_level(dir, start, "", &levels[0])) {
        visitor.unreadable(visitor.context, root, errno);
        if (dir == nullptr || levels[0].entries.empty()) {
            close_level(levels[0]);
            return false;
        }
    }
    std::size_t depth = 1;
    while (depth > 0) {
        if (levels[depth - 1].next == levels[depth - 1].entries.size()) {
            close_level(levels[--depth]);
            continue;
        }
        if (levels.size() == depth)
            levels.emplace_back();
        Level& level = levels[depth - 1];
        const DirectoryEntry& entry = level.entries[level.next++];
        if (visit(level, entry, &levels[depth], separator, visitor))
            ++depth;
    }
    return true;
}

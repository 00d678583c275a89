// pack -r: the regular files below a directory, found without following a
// link, in an order that is the same on every run. Every directory below
// the root is opened within the one that listed it, and held while its
// entries are walked; each file is opened within its directory: a link
// swapped in for an entry meanwhile is never followed, and the entry is
// then one that could not be read.
#pragma once

#include <string>

#include "platform/directories.h"

// What the walk tells: each regular file, with the directory that holds it
// (held while the file is told of), its name there, its path (the root's
// joined to the names on the way, by the separator the root is spelled
// with: path_separator_of) and its path below the root; each entry
// left out, and why; each directory it cannot read, with the errno value.
struct TreeVisitor {
    void (*file)(void* context, const Directory* dir, const char* name, const std::string& path,
                 const std::string& below);
    void (*left_out)(void* context, const std::string& path, const char* why);
    void (*unreadable)(void* context, const std::string& path, int error);
    void* context;
};

// Walks the directory root depth first, the entries of each directory in
// byte order of their names. A link, to a file or a directory, is left out,
// as is anything but a regular file or a directory, and a file whose name
// ends in .kwl in any letters (a container already, which a second run
// would otherwise pack into another). Holds the names of one directory per
// level at a time. Returns false when root itself cannot be read.
bool walk_source_tree(const char* root, const TreeVisitor& visitor);

// The one answer to "is this the same file?", for every question of it the
// programs ask: an input and an output, standard input or output and a
// file, a file and those a run read or wrote. Files are judged by what the
// system says of open handles, never by their names alone.
#pragma once

#include <string_view>

#include "platform/files.h"

// What identity alone says of two files.
enum class Sameness {
    different,
    same,
    // Two regular files on one device under two numbers, of a file system
    // that may number a file once per spelling of its name (FAT through
    // FUSE): only the names can tell.
    by_spelling,
};

// The verdict of a and b's facts, pure: one identity is one file; two
// regular files of which either has no identity the system would give are
// never different; anything else that is no regular file is one only
// where its identity is the other's. Where the device is known of only
// one, or of neither, the numbers decide.
Sameness identity_verdict(const FileFacts& a, const FileFacts& b);

// For two files of by_spelling: whether their paths as the system keeps
// them could name one file in a directory that folds case, pure: they are
// equal but for the letter case of ASCII letters.
bool spellings_may_match(std::string_view path_a, std::string_view path_b);

// A file as the question sees it: its facts, and where to ask for the path
// the system keeps for it (the handle it was judged on, open still), or
// that path already (a file a run looked at before).
struct FileSide {
    FileFacts facts;
    FileHandle handle;        // kNoHandle once let go
    const char* system_path;  // null: asked of handle when needed
};

// The side of the file open as handle, its facts read now.
FileSide side_of(FileHandle handle);

// True when a and b are one file: by identity_verdict, and for by_spelling
// when spellings_may_match and their directory finds the file under other
// spellings too. Where a path the question needs cannot be had, one file:
// an identity that cannot be told is never another file's; errno is then
// ENOMEM where only memory was lacking.
bool same_file(const FileSide& a, const FileSide& b);

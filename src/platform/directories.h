// Directories held open: what is reached through one is found where the
// directory was found, whatever another program renames or links
// meanwhile. The one walk below a directory that never follows a link, a
// directory's entries, and the files opened within one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/files.h"

// A directory held open. Made by the calls below, let go with
// close_directory.
struct Directory;

// Opens the directory at path, the user's own: a link to one is taken as
// one. Null, with errno set (ENOTDIR when something else is there), when it
// cannot be had.
Directory* open_directory(const char* path);

// The same directory held once more, for a caller that lets it go on its
// own; null with errno set.
Directory* duplicate_directory(const Directory* dir);

// Lets dir go; null is no directory.
void close_directory(Directory* dir);

// Who hears of each directory that open_way makes: made is called with its
// path (the first length bytes of path) as messages show it.
struct DirectoryMaker {
    void (*made)(void* context, const char* path, std::size_t length);
    void* context;
};

// Opens the directories of name below base (null: the current directory) one
// at a time, each within the one before and none through a link, and points
// *last at name's last component. With maker, a directory on the way that is
// missing is made in the one opened before it, and then opened as any other;
// made is told its path as the first bytes of shown, the path as messages
// show it, in which name starts at byte offset. Returns the last directory,
// held anew (base again when name has no directory part); null, with errno
// set (ENOTDIR for a link or no directory on the way, ENAMETOOLONG for a
// component longer than a name can be), when the way cannot be walked.
Directory* open_way(const Directory* base, const char* name, const char** last,
                    const DirectoryMaker* maker = nullptr, const char* shown = nullptr,
                    std::size_t offset = 0);

// What an entry of a directory is, links not followed: a link is other,
// whatever it points to.
enum class EntryKind { file, directory, other };

// Tells found of every entry of dir but "." and "..", by name, in no
// order. Returns false, with errno set, when the directory cannot be read;
// found was then told of what was listed before.
bool list_entries(const Directory* dir,
                  void (*found)(void* context, const char* name, EntryKind kind),
                  void* context);

// Opens the directory name within dir, never through a link. Null, with
// errno set (ENOTDIR for a link or anything but a directory), on failure.
Directory* open_directory_in(const Directory* dir, const char* name);

// open_for_reading for the file name within dir, never through a link:
// ELOOP for a link.
std::FILE* open_for_reading_in(const Directory* dir, const char* name, std::uint64_t* size);

// Opens the file name within dir for writing in binary mode, created with
// the mode a new file gets when missing, but not emptied (empty_file does
// that once it is judged) and never through a link (ELOOP); opening never
// waits for a reader of a FIFO. Null, with errno set, on failure.
std::FILE* open_for_writing_in(const Directory* dir, const char* name);

// Empties file, open for writing. False, with errno set, on failure.
bool empty_file(std::FILE* file);

// open_handle for what stands at name within dir.
FileHandle open_entry(const Directory* dir, const char* name, bool follow);

// Whether this process may write the existing file name within dir, and
// whether it may make files in dir, as the system would judge an open or
// a create now.
bool may_write_entry(const Directory* dir, const char* name);
bool may_write_in(const Directory* dir);

// True when dir finds an entry of its own under other spellings in letter
// case (FAT, and any directory that folds case); where it holds no entry
// with a letter to try, when its file system is one of FAT's kind
// (file_system_folds_case).
bool folds_case(const Directory* dir);

// True when the file system dir is on is one of FAT's kind (FAT, exFAT,
// also through FUSE), which folds letter case in every directory; on
// Windows, where every name is looked up in any letter case, always.
bool file_system_folds_case(const Directory* dir);

// Places for new files: what stands where a file is to go, a temporary file
// made beside it, and the move that puts the file in place without ever
// replacing what it must not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/files.h"

// The beginning of every temporary file's name, so that one left by a
// crash can be told for what it is.
inline constexpr char kTempPrefix[] = ".kwiltool-";

// What stands at a place before a file is put there.
enum class PlaceState { absent, present, refused };

// A place where a file goes: the directory it goes in, held open as it was
// found where the system can (dir -1 elsewhere: then everything goes by
// path), so that the temporary file and the move go through that same
// directory and none on the way can be swapped for a link in between.
struct Place {
    std::intptr_t dir;      // the directory, held open; -1: none
    char path[kPathSize];   // the file's path, as messages show it
    char temp[kPathSize];   // the temporary file's path, once made; "" before
};

// Who hears of each directory that find_place_below makes: made is called
// with its path (the first length bytes of path) as messages show it.
struct DirectoryMaker {
    void (*made)(void* context, const char* path, std::size_t length);
    void* context;
};

// Looks up name below the directory dir (null: the current directory)
// without following links: every directory of name is opened one at a time
// and none may be a link (dir itself, the user's, may be one). With maker,
// a directory on the way that is missing is made, in the one checked
// before it, and then opened as any other; without, nothing is made.
// refused, with errno set, when a directory on the way is missing (and
// cannot be made), a link or no directory, or when the last component is a
// link or anything but a regular file (EISDIR for a directory, EPERM
// otherwise); present for a regular file; absent when nothing is there.
// Unless refused, fills place, which release_place then lets go.
PlaceState find_place_below(const char* dir, const char* name, Place* place,
                            const DirectoryMaker* maker = nullptr);

// Looks up path as it stands, links on the way followed. present for a
// regular file or a link (a move replaces the link, not its target);
// refused, with errno set (EISDIR, EPERM, ENAMETOOLONG, or why the directory
// cannot be opened), for anything else or when the directory it goes in
// cannot be had; absent when nothing is there. Unless refused, fills place,
// which release_place then lets go.
PlaceState find_place(const char* path, Place* place);

// True when the file at place, followed or not, is file (opened from
// file_path), as same_file tells one file: no output may replace an input
// of its own run.
bool place_holds(const Place& place, std::FILE* file, const char* file_path);

void release_place(Place& place);

// Creates a new, empty file with a unique name beginning kTempPrefix in
// place's directory, with the mode a new file gets, opens it for writing in
// binary mode and stores its path in place.temp. Returns null on failure,
// with errno set; no file is then left.
std::FILE* create_temp_at(Place& place);

// Moves place.temp to place.path. Without replace it fails, with EEXIST,
// when something is there, and no file that was there before the move is
// ever replaced, also on file systems without hard links (FAT). Returns
// false on failure, with errno set; the temporary file is then still there
// and place.path as it was.
bool move_into_place(const Place& place, bool replace);

// Removes place.temp. True when it is gone, also when it was gone already;
// false with errno set.
bool remove_temp(const Place& place);

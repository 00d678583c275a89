// Places for new files: the directory a file is to go in, held open as it
// was found, a temporary file made in it, and the move that puts the file
// in place without ever replacing what it must not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/directories.h"
#include "platform/files.h"

// The beginning of every temporary file's name, so that one left by a
// crash can be told for what it is.
inline constexpr char kTempPrefix[] = ".kwiltool-";

// What stands at a place before a file is put there: nothing, something
// (of any kind: what it is, is judged on its handle, open_place), or the
// way to it cannot be walked.
enum class PlaceState { absent, present, refused };

// A place where a file goes: the directory it goes in, held open, so that
// the temporary file and the move go through that same directory and none
// on the way can be swapped for a link in between.
struct Place {
    Directory* dir;         // the directory, held; null once let go
    char path[kPathSize];   // the file's path, as messages show it
    char temp[kPathSize];   // the temporary file's path, once made; "" before
};

// Looks up name below the directory dir (null: the current directory)
// through open_way, without following a link below dir (dir itself, the
// user's, may be one); with maker, the directories on the way that are
// missing are made. refused, with errno set, when the way cannot be walked
// or name's last component is "", "." or ".." (EISDIR); present when
// anything stands there, a link as itself; absent when nothing does.
// Unless refused, fills place, which release_place then lets go.
PlaceState find_place_below(const char* dir, const char* name, Place* place,
                            const DirectoryMaker* maker = nullptr);

// The same for the single component name within dir, held already (a
// directory a walk found), shown in messages as shown.
PlaceState find_place_in(const Directory* dir, const char* name, const char* shown,
                         Place* place);

// Looks up path as it stands, links on its way followed: the user's own
// path. refused, with errno set (EISDIR for a last component "", "." or
// "..", ENAMETOOLONG, or why its directory cannot be opened); otherwise as
// find_place_below.
PlaceState find_place(const char* path, Place* place);

// open_handle for what stands at place, following a link there with follow.
FileHandle open_place(const Place& place, bool follow);

void release_place(Place& place);

// Creates a new, empty file with a unique name beginning kTempPrefix in
// place's directory, readable and writable by its owner alone until its
// mode is set, opens it for writing in binary mode and stores its path in
// place.temp. Returns null on failure, with errno set; no file is then left.
std::FILE* create_temp_at(Place& place);

// The mode a new file of this process gets: 0666 less the umask (0 on
// Windows, where modes are not kept).
std::uint32_t new_file_mode();

// Gives file, open for writing, the permission bits of mode (set-user-ID,
// set-group-ID and sticky bits dropped). Nothing to do on Windows. False,
// with errno set, on failure.
bool set_file_mode(std::FILE* file, std::uint32_t mode);

// Moves place.temp to place.path. Without replace it fails, with EEXIST,
// when something is there, and no file that was there before the move is
// ever replaced, also on file systems without hard links (FAT). Returns
// false on failure, with errno set; the temporary file is then still there
// and place.path as it was.
bool move_into_place(const Place& place, bool replace);

// Removes place.temp. True when it is gone, also when it was gone already;
// false with errno set.
bool remove_temp(const Place& place);

// Paths joined as their user spells them: the one answer to which
// separator puts a name below a directory, for either system's style, so
// that a path the programs make and the path their messages show are one,
// and Windows' rules are tested on POSIX too. Pure.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/files.h"

// True when path begins with "\\?\" in Windows' style: Windows then takes
// the rest as it stands, so that a slash is no separator in it and its
// "?" is no wildcard.
bool is_verbatim_path(std::string_view path, PathStyle style);

// The separator that names below path are joined with: the backslash after
// "\\?\", the one separator there; else the last separator path holds, as
// its user typed it (a slash, or in Windows' style a backslash); a slash
// where it holds none.
char path_separator_of(std::string_view path, PathStyle style);

// Writes dir and name joined into path (size bytes, ended; nothing with
// size 0, when path may be null): path_separator_of(dir) between them, or,
// where dir holds no separator and name does, name's first (out and
// tree\x give out\tree\x); none where dir is empty, ends in a separator
// or is a bare drive ("C:", that drive's current directory). name keeps
// its own separators, but after "\\?\" each of its slashes is written as a
// backslash. Returns the joined length, which is size or more when it did
// not fit.
std::size_t join_path(std::string_view dir, std::string_view name, char* path,
                      std::size_t size, PathStyle style);

// The same in this system's style.
bool is_verbatim_path(std::string_view path);
char path_separator_of(std::string_view path);
std::size_t join_path(std::string_view dir, std::string_view name, char* path, std::size_t size);

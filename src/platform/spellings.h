// Whether a directory folds letter case, told by looking a name up under
// other spellings: the one probe both platforms make (folds_case, in
// directories.h, is built on it).
#pragma once

#include <string_view>

// True when found says yes for the spellings of path's last component
// (from start on) tried in turn: the case of one ASCII letter at a time
// turned, then of every letter, skipping the name itself and other, until
// two were tried (one where the name has only one); true also when there
// is none to try. found gets the whole path, spelled. Stays within a copy
// of path on the heap; false when none can be had.
bool found_in_other_spellings(const char* path, std::size_t start, std::string_view other,
                              bool (*found)(const char* spelled, void* context),
                              void* context);

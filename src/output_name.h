// Which stored names the converter may create a file under.
#pragma once

#include <string_view>

enum class NameRules { posix, windows };

// The rules of the platform the program is built for, set by its platform
// file.
extern const NameRules kPlatformNameRules;

// True when a stored file name must not be used as the output file's name:
// it is empty, absolute (a leading slash or backslash, or a drive letter and
// a colon), or has a ".." component, with slashes and backslashes both
// separating components. Under Windows rules a component made only of dots
// and blanks that holds two dots or more is refused too, since Windows trims
// trailing dots and blanks and would read it as "..". Such a name could
// reach outside the current directory. Whether a file can then really be
// created is not judged here.
bool stored_name_refused(std::string_view name, NameRules rules);

// The same, under the rules of this platform.
bool stored_name_refused(std::string_view name);

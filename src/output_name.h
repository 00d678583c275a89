// Which stored names the converter may create a file under.
#pragma once

#include <string_view>

// True when a stored file name must not be used as the output file's name:
// it is empty, absolute (a leading slash or backslash, or a drive letter and
// a colon), or has a ".." component, with slashes and backslashes both
// separating components. Such a name could reach outside the current
// directory. Whether a file can then really be created is not judged here.
bool stored_name_refused(std::string_view name);

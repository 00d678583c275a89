// Which stored names the converter may create a file under.
#pragma once

#include <string_view>

enum class NameRules { posix, windows };

// The rules of the system the program runs on, as its path style says.
NameRules platform_name_rules();

// True when a stored file name must not be used as the output file's name.
// Refused under both rules: an empty name; an absolute one (a leading slash
// or backslash, or a drive letter and a colon); one with a ".." component,
// slashes and backslashes both separating components; and one whose last
// component is empty, "." or "..", which can never name a file ("x/", ".",
// "a/.").
// Under Windows rules also: a byte Windows does not allow in a name (< > : "
// | ? * and bytes 1-31), the colon since "ab:c" names a hidden stream of
// "ab"; a component made only of dots and blanks that holds two dots or
// more, or a last component made only of them, since Windows trims trailing
// dots and blanks and would read it as "..", "." or nothing; and a component
// that names a device: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, COM and LPT
// with a superscript 1, 2 or 3, and the console's CONIN$ and CONOUT$, in any
// letter case, with or without an extension, and with blanks before the
// extension or at the end ("nul.txt", "COM1 .txt", "com1 ", "sub/aux").
// Opening a device has effects of its own (a serial port, a printer), so
// such a name must be refused before anything is opened. And any other
// component ending in a dot or a blank ("x.", "sub /x"): Windows would drop
// them and create a file under another name than the one stored; a
// component of one blank too (" /x"). Names are read as UTF-8.
// This is the one answer to "may this name be created" that the converter,
// the checker and the packer share; whether the file system then really
// takes the name is not judged here.
bool stored_name_refused(std::string_view name, NameRules rules);

// The same, under the rules of this platform.
bool stored_name_refused(std::string_view name);

// Why stored_name_refused refuses name, for a message to say: it names no
// file below the output's directory (empty, absolute, a ".." component, a
// last component that is no file's name), holds a character Windows does
// not allow, names a device, or has a component that ends in a dot or a
// blank; none when it is accepted. Of several, the first found reading
// name from its start.
enum class NameFault { none, outside, character, device, trailing_dot_or_blank };
NameFault stored_name_fault(std::string_view name, NameRules rules);
NameFault stored_name_fault(std::string_view name);

// Why a path the user gave for an output cannot be a file's place under
// these rules, before anything is looked up: a component names a device
// (only Windows has such names), also with a drive designator before it
// ("C:COM1") or a colon after it ("COM1:", "com1:.kwl", "COM1:x"): opening
// it would open the device, and replacing it would replace the device's own
// entry; or a colon after the drive designator names a stream of another
// file ("a.kwl:x"); or, trimmed, a component ends in a dot or a blank
// ("sub ", "x.kwl.", "a/ /b"), as the stored-name rule refuses one: Windows
// drops them from the last component of a path opened, but not from one a
// path through it has after it, so that a directory (-C) and the paths of
// its outputs would name two places, and an output (-o) would be written
// under another name than the run says. A leading "\\?\" is taken as the
// long-path prefix it is, and keeps them; a leading "\\.\" names the
// device namespace itself.
enum class PathFault { none, device, stream, trimmed };
PathFault output_path_fault(std::string_view path, NameRules rules);
PathFault output_path_fault(std::string_view path);


// True when a directory that folds letter case, as FAT does, takes name as
// a file's last component: FAT refuses control bytes (DEL too) and the
// characters " * / : < > ? \ |, though the system below a FUSE mount lets a program
// try them (and fails only when the file is made or moved there).
bool name_taken_where_case_folds(std::string_view name);

// True when a and b are the same name but for the letter case of ASCII
// letters, as FAT, the device's card, compares names.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// True when a and b name one file in a directory under the rules of this
// platform, letter case aside: on Windows also with trailing dots and
// blanks dropped, as Windows drops them ("c.kwl." is "c.kwl").
bool same_name_on_disk(std::string_view a, std::string_view b);

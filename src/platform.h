// The few things the converter needs from the operating system beyond
// standard C I/O. One implementation per platform, chosen by the build.
#pragma once

#include <cstdint>
#include <cstdio>

// Sets the process up once at start: a write to a closed pipe or past a
// file-size limit fails as a write instead of ending the process.
void prepare_process();

// Opens path for reading in binary mode and stores the file's size in
// *size. Returns null, with errno set (ENOMEM when only memory was
// lacking), when it cannot be opened or is not a regular file (a directory, a pipe, a FIFO, a terminal, a socket, a
// device): a container is read by position, and its size bounds what is
// read of it. Opening never waits for a writer to a FIFO.
std::FILE* open_container(const char* path, std::uint64_t* size);

// Reads up to count bytes at offset of file into buffer, without using or
// moving the stream's position, and stores the number read in *got: fewer
// than count only where the file ends. Returns false, with errno set, when
// the read fails.
bool read_at(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t count,
             std::size_t* got);

// Opens name, relative to the current directory, for writing in binary
// mode: creates it when missing, empties it when present. Returns null, and
// leaves any existing file as it was, when the name's last component or any
// directory on its way is a link, when it exists as anything but a regular
// file, when it is the same file as container or as standard output, or
// when it cannot be created. Creates no directories. errno is ENOMEM when
// only memory was lacking.
std::FILE* open_output(const char* name, std::FILE* container);

// What stands under an output's name before kwiltool unpack writes it.
enum class OutputState { absent, present, refused };

// Where kwiltool unpack writes a file: the directory it goes in, held open
// as it was found, so that the temporary file and the move go through that
// same directory and no directory on the way can be swapped for a link in
// between. With dir -1 nothing is held and path is used as it stands (the
// user's own -o NAME).
inline constexpr std::size_t kTempNameSize = 4096;
struct OutputSpot {
    std::intptr_t dir;         // the directory, held open; -1: none
    char path[kTempNameSize];  // the output's path, for messages
    char temp[kTempNameSize];  // the temporary file's path, once made
};

// Looks up name below the directory dir (null: the current directory) as
// open_output resolves a name below the current one: every directory of
// name opened one at a time without following a link (dir itself, the
// user's, may be one). refused, with errno set, when a directory on the way
// is missing, a link or no directory, or when the last component is a link,
// anything but a regular file, or the same file as container; present for
// another regular file; absent when nothing is there. Creates nothing.
// Unless refused, fills spot, which release_spot then lets go.
OutputState output_state(const char* dir, const char* name, std::FILE* container,
                         OutputSpot* spot);
void release_spot(OutputSpot& spot);

// As create_temp_beside, move_into_place and removing the temporary file
// do, through the directory spot holds.
std::FILE* create_temp_in(OutputSpot& spot);
bool move_in(const OutputSpot& spot, bool replace);
bool remove_temp_in(const OutputSpot& spot);

// True when path is a directory, or a link to one. Otherwise false, with
// errno set (ENOTDIR when something else is there).
bool is_directory(const char* path);

// Puts stream in binary mode, so that its bytes pass unchanged: on Windows
// the standard streams start in text mode; elsewhere nothing to do.
void set_binary_mode(std::FILE* stream);

// The number of processors this process may run on (its affinity, where the
// system has one), at least 1.
unsigned processor_count();

// The following serve kwiltool.

// True when stream is a terminal.
bool is_terminal(std::FILE* stream);

// The last component of path; the whole of path when it has no directory
// part. Points into path.
const char* base_name(const char* path);

// True when both paths name one existing file.
bool same_file(const char* a, const char* b);

// True when something exists at path, a dangling link included.
bool path_exists(const char* path);

// True when something other than a regular file exists at path (a device,
// a FIFO, a socket, a directory): what a replacing move must not put a
// file in the place of. A link counts as itself, not as its target.
bool path_is_special(const char* path);

// Writes what stream buffers, then asks the system to put the file's
// bytes on its medium, so that a move that follows never shows a name
// whose file a power loss could leave short. Returns false, with errno set,
// on failure.
bool flush_to_medium(std::FILE* stream);

// Creates a new, empty file with a unique name beside target (in target's
// directory), with the mode a new file gets, and opens it for writing in
// binary mode. Stores its path in name, which must hold kTempNameSize
// bytes. Returns null on failure, with errno set; no file is then left.
std::FILE* create_temp_beside(const char* target, char* name);

// Opens a new temporary file for writing and reading in binary mode
// ("w+b") in the system's directory for them (TMPDIR, else /tmp; on
// Windows GetTempPath's), under no name that anything could open: it goes
// when it is closed or the process ends, however it ends. Returns null on
// failure, with errno set.
std::FILE* open_anonymous_temp();

// Interrupts: SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break
// and closing the console). While files are listed here, an interrupt
// removes them and then ends the process as it would have without them (on
// POSIX by the same signal, a status of 128 + its number to a shell). An
// interrupt that the process was started to ignore stays ignored.
inline constexpr std::size_t kInterruptFiles = 2;

// Lists path (copied) among the files an interrupt removes; at most
// kInterruptFiles at a time, more are not listed.
void remove_on_interrupt(const char* path);

// Takes path off that list, once the program has removed or moved it.
void keep_on_interrupt(const char* path);

// Holds interrupts back from hold_interrupts to allow_interrupts, so that
// a few steps that must not be cut between them (creating a file and
// listing it, moving a file and taking it off the list) happen together.
// An interrupt held back takes effect at allow_interrupts.
void hold_interrupts();

// Removes the files listed for removal on an interrupt, as an interrupt
// would: for a run that ends some other way before it could.
void remove_listed_files();
void allow_interrupts();

// Moves the file at temp to target. Without replace it fails, with EEXIST,
// when target exists, and no file that was there before the move is ever
// replaced, also on file systems without hard links (FAT). Returns false on
// failure, with errno set; temp is then still there and target as it was.
bool move_into_place(const char* temp, const char* target, bool replace);

#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "container_format.h"
#include "output_name.h"

const NameRules kPlatformNameRules = NameRules::posix;

void prepare_process()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// A stream over fd in mode; when none can be had, fd is closed and errno
// kept from fdopen's failure.
std::FILE* stream_from_fd(int fd, const char* mode)
{
    std::FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

} // namespace

std::FILE* open_container(const char* path, std::uint64_t* size)
{
    // O_NONBLOCK: a FIFO without a writer would otherwise hold the open
    // forever; it is refused below in any case.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info;
    bool known = fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        int saved = !known ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = saved;
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    std::FILE* file = stream_from_fd(fd, "rb");
    if (file == nullptr)
        return nullptr;
    *size = static_cast<std::uint64_t>(info.st_size);
    return file;
}

bool read_at(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t count,
             std::size_t* got)
{
    int fd = fileno(file);
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *got = done;
            return false;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    *got = done;
    return true;
}

namespace {

void close_dir(int dir)
{
    if (dir != AT_FDCWD)
        close(dir);
}

// Opens the directories of name below base one component at a time, so
// that no link on the way is followed. Returns the last directory's
// descriptor (base itself when name has none; never to be closed then) and
// stores the last component, in path, in *last; -1 when a directory on the
// way cannot be opened as one. path must hold kFileNameField + 1 bytes.
int open_parent_below(int base, const char* name, char* path, char** last)
{
    std::size_t length = std::strlen(name);
    if (length > kFileNameField)
        return -1;
    std::memcpy(path, name, length + 1);

    int dir = base;
    char* component = path;
    for (char* slash; (slash = std::strchr(component, '/')) != nullptr;
         component = slash + 1) {
        *slash = '\0';
        if (*component == '\0')
            continue;  // "a//b" names the same file as "a/b"
        int next = openat(dir, component,
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir != base)
            close(dir);
        if (next < 0)
            return -1;
        dir = next;
    }
    *last = component;
    return dir;
}

// Opens the output file below the current directory. The file is not
// emptied yet: it may turn out to be the container.
int open_below_cwd(const char* name)
{
    char path[kFileNameField + 1];
    char* last = nullptr;
    int dir = open_parent_below(AT_FDCWD, name, path, &last);
    if (dir == -1)
        return -1;
    int fd = -1;
    // O_NONBLOCK: opening a FIFO must fail at once rather than wait for a
    // reader; it has no effect on a regular file.
    if (*last != '\0')
        fd = openat(dir, last,
                    O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0666);
    close_dir(dir);
    return fd;
}

} // namespace

namespace {

bool same_identity(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

std::FILE* open_output(const char* name, std::FILE* container)
{
    int fd = open_below_cwd(name);
    if (fd < 0)
        return nullptr;
    // Standard output redirected into the file to be written would have the
    // run's lines overwrite the first bytes converted. (When standard output
    // was closed, the file itself may have been given its number.)
    struct stat out_info, in_info, stdout_info;
    bool usable = fstat(fd, &out_info) == 0 && S_ISREG(out_info.st_mode) &&
                  fstat(fileno(container), &in_info) == 0 &&
                  !same_identity(out_info, in_info) &&
                  !(fd != STDOUT_FILENO && fstat(STDOUT_FILENO, &stdout_info) == 0 &&
                    same_identity(out_info, stdout_info));
    if (!usable) {
        close(fd);
        errno = EPERM;
        return nullptr;
    }
    // The stream first: when it cannot be had (no memory), the file is left
    // as it was.
    std::FILE* file = stream_from_fd(fd, "wb");
    if (file == nullptr)
        return nullptr;
    if (ftruncate(fd, 0) != 0) {
        std::fclose(file);
        errno = EIO;
        return nullptr;
    }
    return file;
}

OutputState output_state(const char* dir, const char* name, std::FILE* container,
                         OutputSpot* spot)
{
    int base = AT_FDCWD;
    if (dir != nullptr) {
        // DIR is the user's own: a link to a directory is taken as one.
        base = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (base < 0)
            return OutputState::refused;
    }
    std::size_t dir_length = dir != nullptr ? std::strlen(dir) : 0;
    const char* separator = dir_length > 0 && dir[dir_length - 1] != '/' ? "/" : "";
    int written = dir != nullptr
                      ? std::snprintf(spot->path, kTempNameSize, "%s%s%s", dir, separator, name)
                      : std::snprintf(spot->path, kTempNameSize, "%s", name);
    char path[kFileNameField + 1];
    char* last = nullptr;
    int parent = written > 0 && static_cast<std::size_t>(written) < kTempNameSize
                     ? open_parent_below(base, name, path, &last)
                     : -1;
    if (parent == AT_FDCWD)
        parent = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    OutputState state = OutputState::refused;
    struct stat info, in_info;
    if (parent >= 0 && *last != '\0') {
        if (fstatat(parent, last, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                state = OutputState::absent;
        } else if (!S_ISREG(info.st_mode)) {
            errno = S_ISDIR(info.st_mode) ? EISDIR : EPERM;
        } else if (fstat(fileno(container), &in_info) == 0 && same_identity(info, in_info)) {
            errno = EPERM;
        } else {
            state = OutputState::present;
        }
    } else if (parent >= 0) {
        errno = EISDIR;
    }
    int saved = errno;
    if (base != parent)
        close_dir(base);
    if (state == OutputState::refused && parent >= 0)
        close(parent);
    else
        spot->dir = parent;
    spot->temp[0] = '\0';
    errno = saved;
    return state;
}

void release_spot(OutputSpot& spot)
{
    if (spot.dir >= 0)
        close(static_cast<int>(spot.dir));
    spot.dir = -1;
}

namespace {

int rename_no_replace(int dir, const char* temp, const char* target);

} // namespace

std::FILE* create_temp_in(OutputSpot& spot)
{
    if (spot.dir < 0)
        return create_temp_beside(spot.path, spot.temp);
    int dir = static_cast<int>(spot.dir);
    const char* base = base_name(spot.path);
    std::size_t dir_length = static_cast<std::size_t>(base - spot.path);
    static const char kPrefix[] = ".kwiltool-";
    if (dir_length + sizeof kPrefix + 8 > kTempNameSize) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(spot.temp, spot.path, dir_length);
    char* temp_name = spot.temp + dir_length;
    // mkstemp takes no directory: its names, made here, with an exclusive
    // create in the directory held; the mode is the one any new file gets.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761u ^
                         static_cast<unsigned long>(time(nullptr));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[7];
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            suffix[i] = kLetters[(seed >> 33) % (sizeof kLetters - 1)];
        }
        suffix[6] = '\0';
        std::snprintf(temp_name, kTempNameSize - dir_length, "%s%s", kPrefix, suffix);
        int fd = openat(dir, temp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return nullptr;
        std::FILE* file = stream_from_fd(fd, "wb");
        if (file == nullptr) {
            int saved = errno;
            unlinkat(dir, temp_name, 0);
            errno = saved;
        }
        return file;
    }
    errno = EEXIST;
    return nullptr;
}

bool move_in(const OutputSpot& spot, bool replace)
{
    if (spot.dir < 0)
        return move_into_place(spot.temp, spot.path, replace);
    int dir = static_cast<int>(spot.dir);
    const char* temp = base_name(spot.temp);
    const char* target = base_name(spot.path);
    if (replace)
        return renameat(dir, temp, dir, target) == 0;
    int moved = rename_no_replace(dir, temp, target);
    if (moved >= 0)
        return moved == 1;
    // As move_into_place does: reserve the name, then rename over it.
    int fd = openat(dir, target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (close(fd) == 0 && renameat(dir, temp, dir, target) == 0)
        return true;
    int saved = errno;
    if (unlinkat(dir, target, 0) == 0)
        errno = saved;
    return false;
}

bool remove_temp_in(const OutputSpot& spot)
{
    if (spot.dir < 0)
        return unlink(spot.temp) == 0 || errno == ENOENT;
    return unlinkat(static_cast<int>(spot.dir), base_name(spot.temp), 0) == 0 ||
           errno == ENOENT;
}

bool is_directory(const char* path)
{
    struct stat info;
    if (stat(path, &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode))
        errno = ENOTDIR;
    return S_ISDIR(info.st_mode);
}

void set_binary_mode(std::FILE*) {}

unsigned processor_count()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

bool is_terminal(std::FILE* stream)
{
    return isatty(fileno(stream)) == 1;
}

const char* base_name(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool same_file(const char* a, const char* b)
{
    struct stat info_a, info_b;
    return stat(a, &info_a) == 0 && stat(b, &info_b) == 0 &&
           info_a.st_dev == info_b.st_dev && info_a.st_ino == info_b.st_ino;
}

bool path_exists(const char* path)
{
    struct stat info;
    return lstat(path, &info) == 0;
}

bool path_is_special(const char* path)
{
    struct stat info;
    return lstat(path, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode);
}

bool flush_to_medium(std::FILE* stream)
{
    if (std::fflush(stream) != 0)
        return false;
    // A file system that has nothing to sync (a pipe, some FUSE ones) is no
    // failure.
    return fsync(fileno(stream)) == 0 || errno == EINVAL || errno == ENOTSUP;
}

std::FILE* create_temp_beside(const char* target, char* name)
{
    const char* base = base_name(target);
    std::size_t dir_length = static_cast<std::size_t>(base - target);
    static const char kPattern[] = ".kwiltool-XXXXXX";
    if (dir_length + sizeof kPattern > kTempNameSize) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(name, target, dir_length);
    std::memcpy(name + dir_length, kPattern, sizeof kPattern);
    int fd = mkstemp(name);
    if (fd < 0)
        return nullptr;
    // mkstemp makes the file private; give it the mode any new file gets.
    // A file system that keeps no modes (FAT) refuses, and its files have
    // the mode it gives them all: no failure.
    mode_t mask = umask(0);
    umask(mask);
    bool moded = fchmod(fd, 0666 & ~mask) == 0 || errno == ENOSYS || errno == EPERM ||
                 errno == EOPNOTSUPP;
    std::FILE* file = moded ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        int saved = errno;
        close(fd);
        unlink(name);
        errno = saved;
    }
    return file;
}

std::FILE* open_anonymous_temp()
{
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0')
        dir = "/tmp";
    char name[kTempNameSize];
    if (std::snprintf(name, sizeof name, "%s/kwiltool-XXXXXX", dir) >=
        static_cast<int>(sizeof name)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
#ifdef O_TMPFILE
    // A file that never has a name, where the file system can make one.
    int unnamed_fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed_fd >= 0) {
        return stream_from_fd(unnamed_fd, "w+b");
    }
#endif
    // Otherwise the name goes at once, with interrupts held between the
    // making and the removal, so that none can leave it behind.
    hold_interrupts();
    int fd = mkstemp(name);
    bool unnamed = fd >= 0 && unlink(name) == 0;
    int saved = errno;
    if (fd >= 0 && !unnamed)
        unlink(name);
    allow_interrupts();
    std::FILE* file = unnamed ? fdopen(fd, "w+b") : nullptr;
    if (file == nullptr) {
        saved = unnamed ? errno : saved;
        if (fd >= 0)
            close(fd);
        errno = saved;
    }
    return file;
}

namespace {

// The signals that a user or the system sends to stop the process: each
// removes the temporary files first. Not the timers' and the user signals
// (SIGALRM, SIGPROF, SIGUSR1): a program this code runs within may use them,
// as the fuzzers' driver uses SIGALRM for its clock.
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU};

// The files an interrupt removes. Written only with interrupts blocked;
// read by the handler.
char interrupt_paths[kInterruptFiles][kTempNameSize];
volatile std::sig_atomic_t interrupt_path_listed[kInterruptFiles];
bool interrupt_handlers_set;

sigset_t interrupt_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : kInterrupts)
        sigaddset(&set, signal_number);
    return set;
}

// Removes the listed files, then lets the signal end the process as it
// would have: with its default action, raised again, which takes effect as
// the handler returns and the signal is no longer blocked. Only
// async-signal-safe calls.
extern "C" void remove_and_end(int signal_number)
{
    int saved = errno;
    for (std::size_t i = 0; i < kInterruptFiles; ++i)
        if (interrupt_path_listed[i])
            unlink(interrupt_paths[i]);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    raise(signal_number);
    errno = saved;
}

void set_interrupt_handlers()
{
    for (int signal_number : kInterrupts) {
        struct sigaction action {};
        if (sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            continue;  // nohup, or a background job: the caller wants it ignored
        action = {};
        action.sa_handler = remove_and_end;
        action.sa_mask = interrupt_set();  // one handler at a time
        sigaction(signal_number, &action, nullptr);
    }
    interrupt_handlers_set = true;
}

// Blocks the interrupts and returns the signal mask from before, for
// restore_signal_mask: the list may change while interrupts are held.
sigset_t block_interrupts()
{
    sigset_t set = interrupt_set(), before;
    sigprocmask(SIG_BLOCK, &set, &before);
    return before;
}

void restore_signal_mask(const sigset_t& mask)
{
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

} // namespace

void remove_on_interrupt(const char* path)
{
    sigset_t mask = block_interrupts();
    if (!interrupt_handlers_set)
        set_interrupt_handlers();
    for (std::size_t i = 0; i < kInterruptFiles; ++i) {
        if (!interrupt_path_listed[i]) {
            std::strncpy(interrupt_paths[i], path, kTempNameSize - 1);
            interrupt_paths[i][kTempNameSize - 1] = '\0';
            interrupt_path_listed[i] = 1;
            break;
        }
    }
    restore_signal_mask(mask);
}

void keep_on_interrupt(const char* path)
{
    sigset_t mask = block_interrupts();
    for (std::size_t i = 0; i < kInterruptFiles; ++i)
        if (interrupt_path_listed[i] && std::strcmp(interrupt_paths[i], path) == 0)
            interrupt_path_listed[i] = 0;
    restore_signal_mask(mask);
}

void remove_listed_files()
{
    sigset_t mask = block_interrupts();
    for (std::size_t i = 0; i < kInterruptFiles; ++i)
        if (interrupt_path_listed[i]) {
            unlink(interrupt_paths[i]);
            interrupt_path_listed[i] = 0;
        }
    restore_signal_mask(mask);
}

void hold_interrupts()
{
    sigset_t set = interrupt_set();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void allow_interrupts()
{
    sigset_t set = interrupt_set();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

namespace {

// Moves temp to target unless target exists, in one step where the kernel
// and the file system can. Returns 1 when moved, 0 when not (errno set),
// -1 when they cannot do it.
int rename_no_replace(int dir, const char* temp, const char* target)
{
#ifdef RENAME_NOREPLACE
    if (renameat2(dir, temp, dir, target, RENAME_NOREPLACE) == 0)
        return 1;
    // EINVAL: the file system lacks the flag (FAT through FUSE); ENOSYS:
    // the kernel lacks the call.
    return errno == EINVAL || errno == ENOSYS ? -1 : 0;
#else
    (void)dir;
    (void)temp;
    (void)target;
    return -1;
#endif
}

} // namespace

bool move_into_place(const char* temp, const char* target, bool replace)
{
    if (replace)
        return rename(temp, target) == 0;
    int moved = rename_no_replace(AT_FDCWD, temp, target);
    if (moved >= 0)
        return moved == 1;
    // Reserve the name with an exclusive create, which fails when target
    // exists, then rename over the reservation: whatever another program
    // puts there after the reservation is only ever the reservation's
    // replacement, never a file that was there before. No hard links: FAT
    // has none.
    int fd = open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (close(fd) == 0 && rename(temp, target) == 0)
        return true;
    int saved = errno;
    // A reservation that cannot be removed is a file left under target:
    // that is then the failure to report.
    if (unlink(target) == 0)
        errno = saved;
    return false;
}

// The platform layer on POSIX systems.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "kwil/name_rules.h"
#include "platform/files.h"
#include "platform/interrupt_handler.h"
#include "platform/interrupts.h"
#include "platform/places.h"
#include "platform/process.h"

const NameRules kPlatformNameRules = NameRules::posix;

namespace {

// SIGPIPE was ignored when the process started: a closed pipe is then a
// failed write to report, as for any program started so.
bool pipe_signal_ignored;

} // namespace

void prepare_process()
{
    pipe_signal_ignored = std::signal(SIGPIPE, SIG_IGN) == SIG_IGN;
    std::signal(SIGXFSZ, SIG_IGN);
    // A standard descriptor closed by the caller would be the number of the
    // next file opened: standard input read into a spool that is itself,
    // the run's lines written into its output. Each is held open on
    // /dev/null the wrong way round, so that the number is taken and a read
    // or write through it still fails as it would on a closed descriptor.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int null = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

void end_if_pipe_closed(int error)
{
    if (error != EPIPE || pipe_signal_ignored)
        return;
    remove_listed_files();
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    raise(SIGPIPE);
}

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

void set_binary_mode(std::FILE*) {}

namespace {

// Closes fd, keeping errno.
void close_keeping_errno(int fd)
{
    int saved = errno;
    close(fd);
    errno = saved;
}

// A stream over fd in mode; when none can be had, fd is closed and errno
// kept from fdopen's failure.
std::FILE* stream_from_fd(int fd, const char* mode)
{
    std::FILE* file = fdopen(fd, mode);
    if (file == nullptr)
        close_keeping_errno(fd);
    return file;
}

bool same_identity(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string_view view(const char* text)
{
    return {text, std::strlen(text)};
}

// True when the directory of the file at real (a resolved path) finds a
// regular file on device under other spellings of its name, differing in
// letter case from both its own and other (two where there are two): a
// directory that folds case, as FAT does. True also when no such spelling
// exists ("a" beside "A"): then nothing tells, and one file is the safe
// answer.
bool folds_case(const char* real, dev_t device, std::string_view other)
{
    std::size_t length = std::strlen(real);
    auto* spelled = static_cast<char*>(std::malloc(length + 1));
    if (spelled == nullptr)
        return true;
    auto start = static_cast<std::size_t>(base_name(real) - real);
    std::string_view name(real + start, length - start);
    // Two spellings where there are two, so that a lookalike of a
    // case-sensitive disk must be there under both to be taken for folding.
    int found = 0;
    bool folds = true;
    // The case of one letter at a time turned, then of every letter.
    for (std::size_t form = start; form <= length && found < 2 && folds; ++form) {
        std::memcpy(spelled, real, length + 1);
        for (std::size_t i = start; i < length; ++i) {
            char c = spelled[i];
            if (form < length && i != form)
                continue;
            if (c >= 'a' && c <= 'z')
                spelled[i] = static_cast<char>(c - 'a' + 'A');
            else if (c >= 'A' && c <= 'Z')
                spelled[i] = static_cast<char>(c - 'A' + 'a');
        }
        std::string_view candidate(spelled + start, length - start);
        if (candidate == name || candidate == other)
            continue;
        ++found;
        struct stat seen;
        folds = stat(spelled, &seen) == 0 && S_ISREG(seen.st_mode) && seen.st_dev == device;
    }
    std::free(spelled);
    return folds;
}

// True when a, found at path_a, and b, at path_b, are one file, as
// same_file tells it: the same inode; or, where a file system numbers a
// file once per spelling of its name (FAT through FUSE, whose sizes and
// times may be stale for one spelling), two regular files on one device
// whose paths, links followed, differ at most in letter case, in a
// directory that folds case.
bool one_file(const struct stat& a, const char* path_a, const struct stat& b, const char* path_b)
{
    if (same_identity(a, b))
        return true;
    if (a.st_dev != b.st_dev || !S_ISREG(a.st_mode) || !S_ISREG(b.st_mode))
        return false;
    // The names the file system keeps, not those given: a link to the
    // container, or /dev/stdin, names it under another name.
    char* real_a = realpath(path_a, nullptr);
    char* real_b = realpath(path_b, nullptr);
    bool one = real_a != nullptr && real_b != nullptr &&
               equal_ignoring_ascii_case(view(real_a), view(real_b)) &&
               folds_case(real_a, a.st_dev, view(base_name(real_b)));
    std::free(real_a);
    std::free(real_b);
    return one;
}

// Why open_output would refuse the regular file or other thing described
// by info, at name: not_regular, is_input, or none.
OutputRefusal refusal_of(const struct stat& info, const char* name, std::FILE* input,
                         const char* input_path)
{
    struct stat in_info;
    if (!S_ISREG(info.st_mode))
        return OutputRefusal::not_regular;
    if (fstat(fileno(input), &in_info) != 0 || one_file(info, name, in_info, input_path))
        return OutputRefusal::is_input;
    return OutputRefusal::none;
}

void close_dir(int dir)
{
    if (dir != AT_FDCWD)
        close(dir);
}

// Opens the directories of name below base one component at a time, so
// that no link on the way is followed. With maker, a missing one is made
// first, and made told its path: shown, which holds name from its byte
// offset on, cut where that directory's name ends. Returns the last
// directory's descriptor (base itself when name has none; never to be
// closed then) and points *last at the last component within name; -1,
// with errno set, when a directory on the way cannot be opened as one or a
// component is longer than a name can be.
int open_parent_below(int base, const char* name, const char** last,
                      const DirectoryMaker* maker = nullptr, const char* shown = nullptr,
                      std::size_t offset = 0)
{
    int dir = base;
    const char* component = name;
    for (const char* slash; (slash = std::strchr(component, '/')) != nullptr;
         component = slash + 1) {
        auto length = static_cast<std::size_t>(slash - component);
        if (length == 0)
            continue;  // "a//b" names the same file as "a/b"
        char part[NAME_MAX + 1];
        int next = -1;
        if (length > NAME_MAX) {
            errno = ENAMETOOLONG;
        } else {
            std::memcpy(part, component, length);
            part[length] = '\0';
            next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Made where the one before was opened: nothing on the way can
            // be swapped in between. One made meanwhile by another is taken
            // as found, but never a link.
            if (next < 0 && errno == ENOENT && maker != nullptr) {
                bool made = mkdirat(dir, part, 0777) == 0;
                if (made || errno == EEXIST)
                    next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (made && next >= 0)
                    maker->made(maker->context, shown,
                                offset + static_cast<std::size_t>(slash - name));
            }
        }
        if (dir != base)
            close_keeping_errno(dir);
        if (next < 0)
            return -1;
        dir = next;
    }
    *last = component;
    return dir;
}

// Creates a new file named kTempPrefix and six random characters in dir,
// exclusively, with the mode a new file gets, and stores its name (at most
// kTempNameLength bytes and a zero) in name. Returns its descriptor, open
// for reading and writing; -1 with errno set.
constexpr std::size_t kTempNameLength = sizeof kTempPrefix - 1 + 6;

int create_unique(int dir, char* name)
{
    static const char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned long counter;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
            // No entropy yet: the exclusive create keeps the name unique.
            unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761u ^
                                static_cast<unsigned long>(std::time(nullptr)) ^ ++counter;
            for (unsigned char& byte : random) {
                mix = mix * 6364136223846793005u + 1442695040888963407u;
                byte = static_cast<unsigned char>(mix >> 33);
            }
        }
        std::memcpy(name, kTempPrefix, sizeof kTempPrefix - 1);
        for (std::size_t i = 0; i < 6; ++i)
            name[sizeof kTempPrefix - 1 + i] = kLetters[random[i] % (sizeof kLetters - 1)];
        name[kTempNameLength] = '\0';
        int fd = openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

std::FILE* open_for_reading(const char* path, std::uint64_t* size)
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
        close_keeping_errno(fd);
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

std::FILE* open_output(const char* name, std::FILE* input, const char* input_path)
{
    const char* last = nullptr;
    int dir = open_parent_below(AT_FDCWD, name, &last);
    if (dir == -1)
        return nullptr;
    int fd = -1;
    // Not emptied yet: it may turn out to be the input. O_NONBLOCK: opening
    // a FIFO must fail at once rather than wait for a reader; it has no
    // effect on a regular file.
    if (*last != '\0')
        fd = openat(dir, last, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    close_dir(dir);
    if (fd < 0)
        return nullptr;
    // Standard output redirected into the file to be written would have the
    // run's lines overwrite the first bytes converted.
    // Standard output's identity unknown counts as the output's.
    struct stat out_info, stdout_info;
    bool usable = fstat(fd, &out_info) == 0 &&
                  refusal_of(out_info, name, input, input_path) == OutputRefusal::none &&
                  fstat(STDOUT_FILENO, &stdout_info) == 0 &&
                  !same_identity(out_info, stdout_info);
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

OutputRefusal output_refusal(const char* name, std::FILE* input, const char* input_path)
{
    const char* last = nullptr;
    int dir = open_parent_below(AT_FDCWD, name, &last);
    if (dir == -1)
        return OutputRefusal::no_directory;
    struct stat info;
    OutputRefusal refusal = OutputRefusal::none;
    if (*last == '\0')
        refusal = OutputRefusal::not_regular;
    else if (fstatat(dir, last, &info, AT_SYMLINK_NOFOLLOW) != 0)
        refusal = errno == ENOENT ? OutputRefusal::none : OutputRefusal::no_directory;
    else if (S_ISLNK(info.st_mode))
        refusal = OutputRefusal::link;
    else
        refusal = refusal_of(info, name, input, input_path);
    close_dir(dir);
    return refusal;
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

const char* base_name(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool same_file(const char* a, const char* b)
{
    struct stat info_a, info_b;
    return stat(a, &info_a) == 0 && stat(b, &info_b) == 0 && one_file(info_a, a, info_b, b);
}

bool identity_of(const char* path, FileIdentity* identity)
{
    struct stat info;
    if (stat(path, &info) != 0)
        return false;
    *identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return true;
}

bool list_directory(const char* path, void (*found)(void* context, const char* name,
                                                    EntryKind kind),
                    void* context)
{
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0)
            close_keeping_errno(fd);
        return false;
    }
    errno = 0;
    for (dirent* entry; (entry = readdir(dir)) != nullptr; errno = 0) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // The type where the directory tells it, else a look that does not
        // follow a link.
        unsigned char type = entry->d_type;
        struct stat info;
        if (type == DT_UNKNOWN && fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
        found(context, name, type == DT_REG   ? EntryKind::file
                             : type == DT_DIR ? EntryKind::directory
                                              : EntryKind::other);
    }
    int error = errno;
    closedir(dir);
    errno = error;
    return error == 0;
}

const char* standard_input_path()
{
    static bool looked;
    static const char* path;
    struct stat info;
    if (!looked && fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
        // The resolved name serves the card's rule on spellings; without
        // /proc, or below a directory this user may not search, the stream
        // itself still tells.
        char* real = realpath("/proc/self/fd/0", nullptr);
        path = real != nullptr ? real : "/dev/stdin";
    }
    looked = true;
    return path;
}

bool identity_of_stream(std::FILE* stream, FileIdentity* identity)
{
    struct stat info;
    if (fstat(fileno(stream), &info) != 0)
        return false;
    *identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return true;
}

namespace {

// Below this many bytes spans are copied into the stream's buffer: a
// system call for each would cost more than the copy.
constexpr std::size_t kDirectWrite = 64 * 1024;
// iovecs a writev is handed at a time; few, for a small stack.
constexpr std::size_t kIovecs = 64;

} // namespace

bool write_spans(std::FILE* out, const ByteSpan* spans, std::size_t count)
{
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += spans[i].size;
    int fd = fileno(out);
    if (total < kDirectWrite || fd < 0) {
        for (std::size_t i = 0; i < count; ++i)
            if (spans[i].size > 0 &&
                std::fwrite(spans[i].data, 1, spans[i].size, out) != spans[i].size)
                return false;
        return true;
    }
    if (std::fflush(out) != 0)
        return false;
    std::size_t next = 0, done = 0;  // the first span not written whole, and its bytes written
    while (next < count) {
        iovec batch[kIovecs];
        std::size_t used = 0;
        for (std::size_t i = next; i < count && used < kIovecs; ++i) {
            std::size_t skip = i == next ? done : 0;
            batch[used++] = {const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(
                                 spans[i].data)) + skip,
                             spans[i].size - skip};
        }
        ssize_t written = writev(fd, batch, static_cast<int>(used));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        // A short write ends within some span: go on from there.
        auto left = static_cast<std::size_t>(written);
        while (next < count && left >= spans[next].size - done) {
            left -= spans[next].size - done;
            done = 0;
            ++next;
        }
        done += left;
    }
    return true;
}

bool copy_in_kernel(std::FILE* from, std::FILE* to, std::uint64_t count, std::uint64_t* copied)
{
    // Page to page, without the round trip through this process.
    off_t offset = 0;
    int in = fileno(from), out = fileno(to);
    *copied = 0;
    if (in < 0 || out < 0)
        return true;
    if (std::fflush(to) != 0)
        return false;
    while (static_cast<std::uint64_t>(offset) < count) {
        std::uint64_t left = count - static_cast<std::uint64_t>(offset);
        ssize_t sent = sendfile(out, in, &offset, left < (1u << 30) ? left : (1u << 30));
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            break;
    }
    *copied = static_cast<std::uint64_t>(offset);
    return true;
}

bool same_open_file(std::FILE* a, std::FILE* b, const char* path_b)
{
    struct stat info_a, info_b;
    if (fstat(fileno(a), &info_a) != 0 || fstat(fileno(b), &info_b) != 0 ||
        !S_ISREG(info_a.st_mode))
        return false;
    // The path of a, as the system resolves its descriptor, for the card's
    // rule on spellings.
    char path_a[32];
    std::snprintf(path_a, sizeof path_a, "/proc/self/fd/%d", fileno(a));
    return one_file(info_a, path_a, info_b, path_b);
}

int last_system_error()
{
    return errno != 0 ? errno : EIO;
}

bool stamp_of(std::FILE* file, FileStamp* stamp)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0)
        return false;
    *stamp = {static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec,
              info.st_mtim.tv_nsec};
    return true;
}

bool flush_to_medium(std::FILE* stream)
{
    if (std::fflush(stream) != 0)
        return false;
    // A file system that has nothing to sync (a pipe, some FUSE ones) is no
    // failure.
    return fsync(fileno(stream)) == 0 || errno == EINVAL || errno == ENOTSUP;
}

std::FILE* open_anonymous_temp()
{
    const char* dir_path = std::getenv("TMPDIR");
    if (dir_path == nullptr || *dir_path == '\0')
        dir_path = "/tmp";
#ifdef O_TMPFILE
    // A file that never has a name, where the file system can make one.
    int unnamed = open(dir_path, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0)
        return stream_from_fd(unnamed, "w+b");
#endif
    int dir = open(dir_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return nullptr;
    // Otherwise the name goes at once, with interrupts held between the
    // making and the removal, so that none can leave it behind.
    char name[kTempNameLength + 1];
    hold_interrupts();
    int fd = create_unique(dir, name);
    bool removed = fd >= 0 && unlinkat(dir, name, 0) == 0;
    if (fd >= 0 && !removed) {
        int saved = errno;
        close(fd);
        unlinkat(dir, name, 0);
        errno = saved;
        fd = -1;
    }
    allow_interrupts();
    close_keeping_errno(dir);
    return fd >= 0 ? stream_from_fd(fd, "w+b") : nullptr;
}

namespace {

// What stands at last in dir, not followed: the state, with errno set for
// refused.
PlaceState state_at(int dir, const char* last, bool link_allowed)
{
    struct stat info;
    if (fstatat(dir, last, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? PlaceState::absent : PlaceState::refused;
    if (S_ISREG(info.st_mode) || (link_allowed && S_ISLNK(info.st_mode)))
        return PlaceState::present;
    errno = S_ISDIR(info.st_mode) ? EISDIR : EPERM;
    return PlaceState::refused;
}

// Holds dir in place, its path already there, and returns state; on
// refused lets dir go, keeping errno.
PlaceState hold_place(int dir, PlaceState state, Place* place)
{
    place->temp[0] = '\0';
    if (state == PlaceState::refused) {
        close_keeping_errno(dir);
        place->dir = -1;
        return state;
    }
    place->dir = dir;
    return state;
}

} // namespace

PlaceState find_place_below(const char* dir, const char* name, Place* place,
                            const DirectoryMaker* maker)
{
    // The path is made where it is kept: a place is large for a stack.
    char* path = place->path;
    place->dir = -1;
    place->temp[0] = '\0';
    std::size_t dir_length = dir != nullptr ? std::strlen(dir) : 0;
    const char* separator = dir_length > 0 && dir[dir_length - 1] != '/' ? "/" : "";
    int written = std::snprintf(path, kPathSize, "%s%s%s", dir != nullptr ? dir : "",
                                dir != nullptr ? separator : "", name);
    if (written < 0 || static_cast<std::size_t>(written) + kTempNameLength >= kPathSize) {
        errno = ENAMETOOLONG;
        return PlaceState::refused;
    }
    // DIR is the user's own: a link to a directory is taken as one.
    int base = open(dir != nullptr ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0)
        return PlaceState::refused;
    const char* last = nullptr;
    // The path ends in name: the directories made are named by its start.
    std::size_t offset = static_cast<std::size_t>(written) - std::strlen(name);
    int parent = open_parent_below(base, name, &last, maker, path, offset);
    if (parent != base)
        close_keeping_errno(base);
    if (parent < 0)
        return PlaceState::refused;
    PlaceState state = PlaceState::refused;
    if (*last == '\0')
        errno = EISDIR;
    else
        state = state_at(parent, last, false);
    return hold_place(parent, state, place);
}

PlaceState find_place(const char* path, Place* place)
{
    std::size_t length = std::strlen(path);
    const char* last = base_name(path);
    place->dir = -1;
    place->temp[0] = '\0';
    if (length + kTempNameLength >= kPathSize) {
        errno = ENAMETOOLONG;
        return PlaceState::refused;
    }
    std::memcpy(place->path, path, length + 1);
    // The directory's path, cut where its last component starts, in the
    // room the temporary file's path takes later.
    char* dir_path = place->temp;
    auto dir_length = static_cast<std::size_t>(last - path);
    if (dir_length == 0) {
        std::memcpy(dir_path, ".", 2);
    } else {
        std::memcpy(dir_path, path, dir_length);
        dir_path[dir_length] = '\0';
    }
    int dir = open(dir_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    place->temp[0] = '\0';
    if (dir < 0)
        return PlaceState::refused;
    PlaceState state = PlaceState::refused;
    if (*last == '\0' || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0)
        errno = EISDIR;
    else
        state = state_at(dir, last, true);
    return hold_place(dir, state, place);
}

bool place_holds(const Place& place, std::FILE* file, const char* file_path)
{
    struct stat file_info, followed, itself;
    int dir = static_cast<int>(place.dir);
    const char* last = base_name(place.path);
    if (fstat(fileno(file), &file_info) != 0)
        return false;
    return (fstatat(dir, last, &followed, 0) == 0 &&
            one_file(followed, last, file_info, file_path)) ||
           (fstatat(dir, last, &itself, AT_SYMLINK_NOFOLLOW) == 0 &&
            one_file(itself, last, file_info, file_path));
}

void release_place(Place& place)
{
    if (place.dir >= 0)
        close(static_cast<int>(place.dir));
    place.dir = -1;
}

std::FILE* create_temp_at(Place& place)
{
    int dir = static_cast<int>(place.dir);
    auto dir_length = static_cast<std::size_t>(base_name(place.path) - place.path);
    std::memcpy(place.temp, place.path, dir_length);
    int fd = create_unique(dir, place.temp + dir_length);
    if (fd < 0) {
        place.temp[0] = '\0';
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        int saved = errno;
        close(fd);
        unlinkat(dir, base_name(place.temp), 0);
        place.temp[0] = '\0';
        errno = saved;
    }
    return file;
}

bool move_into_place(const Place& place, bool replace)
{
    int dir = static_cast<int>(place.dir);
    const char* temp = base_name(place.temp);
    const char* target = base_name(place.path);
    if (replace)
        return renameat(dir, temp, dir, target) == 0;
#ifdef RENAME_NOREPLACE
    if (renameat2(dir, temp, dir, target, RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL: the file system lacks the flag (FAT through FUSE); ENOSYS:
    // the kernel lacks the call.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // Reserve the name with an exclusive create, which fails when target
    // exists, then rename over the reservation: whatever another program
    // puts there after the reservation is only ever the reservation's
    // replacement, never a file that was there before. No hard links: FAT
    // has none.
    int fd = openat(dir, target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (close(fd) == 0 && renameat(dir, temp, dir, target) == 0)
        return true;
    int saved = errno;
    // A reservation that cannot be removed is a file left under target:
    // that is then the failure to report.
    if (unlinkat(dir, target, 0) == 0)
        errno = saved;
    return false;
}

bool remove_temp(const Place& place)
{
    return unlinkat(static_cast<int>(place.dir), base_name(place.temp), 0) == 0 ||
           errno == ENOENT;
}

namespace {

// The signals that a user or the system sends to stop the process: each
// removes the temporary files first. Not the timers' and the user signals
// (SIGALRM, SIGPROF, SIGUSR1): a program this code runs within may use them,
// as the fuzzers' driver uses SIGALRM for its clock.
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU};

// The signal mask from before the outermost hold.
sigset_t mask_before_hold;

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
    remove_listed_at_interrupt();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    raise(signal_number);
    errno = saved;
}

} // namespace

void install_interrupt_handler()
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
}

void block_interrupt_delivery()
{
    sigset_t set = interrupt_set();
    sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

void unblock_interrupt_delivery()
{
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

void remove_file_at_interrupt(const char* path)
{
    unlink(path);
}

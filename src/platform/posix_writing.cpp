// Getting bytes out on POSIX systems: writev, sendfile, fsync, O_TMPFILE.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/interrupts.h"
#include "platform/posix_common.h"
#include "platform/writing.h"

namespace {

// Below this many bytes spans are copied into the stream's buffer: a
// system call for each would cost more than the copy.
constexpr std::size_t kDirectWrite = 64 * 1024;
// iovecs a writev is handed at a time; few, for a small stack.
constexpr std::size_t kIovecs = 16;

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
    int from_fd = fileno(from), to_fd = fileno(to);
    *copied = 0;
    if (from_fd < 0 || to_fd < 0)
        return true;
    if (std::fflush(to) != 0)
        return false;
    while (static_cast<std::uint64_t>(offset) < count) {
        std::uint64_t left = count - static_cast<std::uint64_t>(offset);
        ssize_t sent = sendfile(to_fd, from_fd, &offset, left < (1u << 30) ? left : (1u << 30));
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            break;
    }
    *copied = static_cast<std::uint64_t>(offset);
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

const char* temporary_directory()
{
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

std::FILE* open_anonymous_temp()
{
    const char* dir_path = temporary_directory();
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
    int fd = create_unique(dir, name, 0600);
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

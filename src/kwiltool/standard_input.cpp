#include "kwiltool/standard_input.h"

#include <cerrno>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

std::FILE* spool_standard_input(std::uint64_t* size)
{
    std::FILE* spool = open_anonymous_temp();
    if (spool == nullptr)
        return nullptr;
    set_binary_mode(stdin);
    std::vector<char> buffer(256 * 1024);
    std::uint64_t copied = 0;
    bool ok = true;
    for (std::size_t got; ok && (got = std::fread(buffer.data(), 1, buffer.size(), stdin)) > 0;) {
        ok = std::fwrite(buffer.data(), 1, got, spool) == got;
        copied += got;
    }
    ok = ok && !std::ferror(stdin) && std::fflush(spool) == 0 &&
         std::fseek(spool, 0, SEEK_SET) == 0;
    if (!ok) {
        int saved = errno != 0 ? errno : EIO;
        std::fclose(spool);
        errno = saved;
        return nullptr;
    }
    *size = copied;
    return spool;
}

/*
 * Checks how a directory and a name are joined into one path, and which paths count as verbatim,
 * under Windows and POSIX rules alike. The style is passed as an argument, so both sets of rules
 * run on whatever platform builds the tests. The table of joins goes through a helper that
 * measures first and then writes, while the truncation test calls join_path directly with a small
 * buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"

namespace {

std::string joined(const char* dir, const char* name, PathStyle style)
{
    // With no buffer, join_path just returns the length without the terminator: "out" and "a.txt"
    // give 9. The second call passes 10 bytes, so its terminator lands on the null the string
    // already keeps at its end. Passing size() alone would cut off the last character.
    std::string path(join_path(dir, name, nullptr, 0, style), '\0');
    join_path(dir, name, path.data(), path.size() + 1, style);
    return path;
}

TEST(JoinedPath, TakesTheSeparatorItsUserTypedLast)
{
    struct JoinCase {
        const char* dir;
        const char* name;
        const char* windows;
        const char* posix;
    };
    // The windows column follows the last separator in the directory: "C:\work/out" ends its
    // separators with a slash, so a slash is added. The posix column adds a slash even after
    // "tree\", where a backslash is an ordinary character.
    const std::vector<JoinCase> cases = {
        {"out", "a.txt", "out/a.txt", "out/a.txt"},
        {"out/", "a.txt", "out/a.txt", "out/a.txt"},
        {"tree\\sub", "a.txt", "tree\\sub\\a.txt", "tree\\sub/a.txt"},
        {"tree\\", "a.txt", "tree\\a.txt", "tree\\/a.txt"},
        {"C:\\work/out", "a.txt", "C:\\work/out/a.txt", "C:\\work/out/a.txt"},
        {"a/b\\c", "x", "a/b\\c\\x", "a/b\\c/x"},
        {"\\\\server\\share", "x", "\\\\server\\share\\x", "\\\\server\\share/x"},
        // A bare drive is its current directory, not its root.
        {"C:", "a.txt", "C:a.txt", "C:/a.txt"},
        {"C:sub", "a.txt", "C:sub/a.txt", "C:sub/a.txt"},
        {"", "a.txt", "a.txt", "a.txt"},
        // A name of its own components keeps its own separators, and
        // lends its first to a directory that has none.
        {"out\\x", "sub/a.txt", "out\\x\\sub/a.txt", "out\\x/sub/a.txt"},
        {"out", "tree\\sub\\b.kwl", "out\\tree\\sub\\b.kwl", "out/tree\\sub\\b.kwl"},
        {"out", "sub/a\\b", "out/sub/a\\b", "out/sub/a\\b"},
        {"C:", "tree\\x", "C:tree\\x", "C:/tree\\x"},
        // After \\?\ only the backslash separates: a slash would be a
        // character of a name.
        {"\\\\?\\C:\\out", "a.txt", "\\\\?\\C:\\out\\a.txt", "\\\\?\\C:\\out/a.txt"},
        {"\\\\?\\C:\\out", "tree/sub/b.kwl", "\\\\?\\C:\\out\\tree\\sub\\b.kwl",
         "\\\\?\\C:\\out/tree/sub/b.kwl"},
        {"\\\\?\\C:\\a/b", "x", "\\\\?\\C:\\a/b\\x", "\\\\?\\C:\\a/b/x"},
        {"\\\\?\\C:\\", "x", "\\\\?\\C:\\x", "\\\\?\\C:\\/x"},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
        EXPECT_EQ(joined(c.dir, c.name, PathStyle::windows), c.windows);
        EXPECT_EQ(joined(c.dir, c.name, PathStyle::posix), c.posix);
    }
}

TEST(JoinedPath, CutShortWhereItDoesNotFitAndSaysHowLongItIs)
{
    char path[8];
    // The return value is the full length, 8 + 1 + 5 = 14, even though 8 bytes hold just 7
    // characters and the terminator. A result of at least the buffer size therefore means the path
    // was cut.
    EXPECT_EQ(join_path("tree\\sub", "a.txt", path, sizeof path, PathStyle::windows), 14u);
    EXPECT_STREQ(path, "tree\\su");
    EXPECT_EQ(join_path("a", "b", path, sizeof path, PathStyle::windows), 3u);
    EXPECT_STREQ(path, "a/b");
}

TEST(JoinedPath, TellsAVerbatimPathOnlyInWindowsStyle)
{
    EXPECT_TRUE(is_verbatim_path("\\\\?\\C:\\x", PathStyle::windows));
    EXPECT_FALSE(is_verbatim_path("\\\\?\\C:\\x", PathStyle::posix));
    // Near misses: a dot in place of the question mark, forward slashes, a prefix without its
    // closing backslash, a single leading backslash, and a plain drive path.
    for (const char* path : {"\\\\.\\COM1", "//?/C:/x", "\\\\?", "\\?\\x", "C:\\x"})
        EXPECT_FALSE(is_verbatim_path(path, PathStyle::windows)) << path;
}

} // namespace

#include <gtest/gtest.h>

#include <vector>

#include "output_name.h"

namespace {

struct NameCase {
    const char* name;
    bool refused;
};

TEST(StoredName, RefusesNamesThatLeaveTheCurrentDirectory)
{
    const std::vector<NameCase> cases = {
        {"hello.txt", false},
        {"sub/hello.txt", false},
        {"sub\\hello.txt", false},
        {"./hello.txt", false},
        {".hidden", false},
        {"...", false},
        {"..x", false},
        {"x..", false},
        {"a/b/c/d", false},
        {"1:x", false},       // a digit is no drive letter
        {"ab:c", false},      // a colon later in the name is not a drive
        {"", true},
        {"/etc/passwd", true},
        {"\\windows\\x", true},
        {"/", true},
        {"C:x", true},
        {"c:\\x", true},
        {"z:", true},
        {"..", true},
        {"../x", true},
        {"..\\x", true},
        {"a/../x", true},
        {"a\\..\\x", true},
        {"a/..", true},
        {"a\\..", true},
        {"a/..\\b", true},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stored_name_refused(c.name), c.refused);
    }
}

} // namespace

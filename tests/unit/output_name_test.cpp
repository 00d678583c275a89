#include <gtest/gtest.h>

#include <string_view>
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
        EXPECT_EQ(stored_name_refused(c.name, NameRules::posix), c.refused);
        EXPECT_EQ(stored_name_refused(c.name, NameRules::windows),
                  c.refused || std::string_view(c.name) == "...");
    }
}

TEST(StoredName, WindowsRefusesWhatItWouldTrimToDotDot)
{
    // Windows drops the trailing dots and blanks of a component, so these
    // reach the parent there; elsewhere they are ordinary names.
    const std::vector<NameCase> cases = {
        {"...", true},          {".. ", true},  {". .", true},  {"sub/.. /x", true},
        {"sub\\... \\x", true}, {" ..", true},  {"..x", false}, {". ", false},
        {".", false},           {"a. .b", false}, {"x..", false}, {"sub/. /x", false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stored_name_refused(c.name, NameRules::windows), c.refused);
        EXPECT_FALSE(stored_name_refused(c.name, NameRules::posix));
    }
}

} // namespace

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
        {"a//b", false},      // an empty component on the way names a/b
        {"./.x", false},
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
        // Nothing can be created under an empty, "." or ".." last component.
        {".", true},
        {"./", true},
        {"x/", true},
        {"x\\", true},
        {"a/.", true},
        {"a\\.", true},
        {"a//", true},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stored_name_refused(c.name, NameRules::posix), c.refused);
        std::string_view name(c.name);
        // Windows also refuses "..." (its ".."), and any colon: "a:b" is a
        // stream of a.
        EXPECT_EQ(stored_name_refused(c.name, NameRules::windows),
                  c.refused || name == "..." || name.find(':') != name.npos);
    }
}

TEST(StoredName, WindowsRefusesWhatItWouldTrimToDotDot)
{
    // Windows drops the trailing dots and blanks of a component, so these
    // reach the parent there; elsewhere they are ordinary names.
    const std::vector<NameCase> cases = {
        {"...", true},          {".. ", true},  {". .", true},  {"sub/.. /x", true},
        {"sub\\... \\x", true}, {" ..", true},  {"..x", false}, {"a. .b", false},
        {"x..", false},         {"sub/. /x", false},
        // Trimmed, these last components are "." or nothing.
        {". ", true},           {"x/ ", true},  {"x/. ", true}, {"x\\ .", true},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stored_name_refused(c.name, NameRules::windows), c.refused);
        EXPECT_FALSE(stored_name_refused(c.name, NameRules::posix));
    }
}

TEST(StoredName, WindowsRefusesEveryColon)
{
    // Beyond a drive letter, a colon names an alternate data
    // stream on NTFS ("ab:c" writes a hidden stream of ab); elsewhere it is an
    // ordinary byte of a name.
    const std::vector<const char*> names = {"ab:c", "1:x", "sub/a:b", "x.txt:", "a\\b:c", "::"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(stored_name_refused(name, NameRules::windows));
        EXPECT_FALSE(stored_name_refused(name, NameRules::posix));
    }
}

} // namespace

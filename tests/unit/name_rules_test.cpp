#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kwil/name_rules.h"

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
        // Windows also refuses "..." (its ".."), "x.." (it would create
        // "x"), and any colon: "ab:c" is a stream of ab.
        EXPECT_EQ(stored_name_refused(c.name, NameRules::windows),
                  c.refused || name == "..." || name == "x.." || name.find(':') != name.npos);
    }
}

TEST(StoredName, WindowsRefusesWhatItWouldTrim)
{
    // Windows drops the trailing dots and blanks of a component, so these
    // reach the parent there or name another file than stored; elsewhere
    // they are ordinary names.
    const std::vector<NameCase> cases = {
        {"...", true},          {".. ", true},  {". .", true},  {"sub/.. /x", true},
        {"sub\\... \\x", true}, {" ..", true},  {"..x", false}, {"a. .b", false},
        // Trimmed, these last components are "." or nothing.
        {". ", true},           {"x/ ", true},  {"x/. ", true}, {"x\\ .", true},
        // Trimmed, these would be created under another name than stored:
        // "x.." as "x", "sub/. /x" as "sub/x".
        {"x..", true},          {"x.", true},   {"x ", true},   {"x. .", true},
        {"sub./x", true},       {"sub /x", true}, {"sub/. /x", true},
        // A component of one blank is nothing once trimmed: " /x" as "/x".
        {" /x", true},          {"a/ /b", true}, {"a\\ \\b", true}, {" ", true},
        {"./x", false},         {"x.y", false}, {" x", false},  {"a/ b/c", false},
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

TEST(StoredName, WindowsRefusesDeviceNames)
{
    // Windows opens a device for these in any directory, whatever follows the
    // first dot and whatever blanks come before it; elsewhere they are
    // ordinary names.
    const std::vector<const char*> names = {
        "CON", "con", "Con", "PRN", "AUX", "NUL", "nul", "COM1", "com5", "COM9", "LPT1",
        "lpt9", "CONIN$", "conout$",
        "COM\xC2\xB9", "com\xC2\xB2", "LPT\xC2\xB3",  // superscripts in UTF-8
        "COM\xB9", "lpt\xB2",                             // and in Windows-1252
        "nul.txt", "NUL.tar.gz", "con.", "aux. ", "com1 ", "nul .txt", "COM1  .txt",
        "Lpt3.log", "prn..", "sub/nul", "sub\\com1", "sub/com1.txt", "nul/x.txt",
        "aux\\x", "a/b/prn.c", "sub/CONOUT$.x",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(stored_name_refused(name, NameRules::windows));
        EXPECT_FALSE(stored_name_refused(name, NameRules::posix));
    }
}

TEST(StoredName, WindowsAcceptsNamesThatOnlyResembleDevices)
{
    const std::vector<const char*> names = {
        "COM0", "LPT0", "COM10", "lpt12", "COM", "LPT", "CONX", "NULL", "nul_", "xnul",
        "nul-x.txt", "connect", "auxiliary.txt", "con$", "CONIN", "a.nul", "x.con.txt",
        "COM\xC2\xB4",  // an acute accent, not a superscript
        "COM1x", "LPT\xC2\xB9\xC2\xB9", "sub/nulx/y", "nu l",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(stored_name_refused(name, NameRules::windows));
        EXPECT_FALSE(stored_name_refused(name, NameRules::posix));
    }
}

TEST(StoredName, WindowsRefusesCharactersItDoesNotAllowInNames)
{
    const std::vector<std::string_view> names = {
        "a<b", "a>b", "a\"b", "a|b", "a?b", "*.txt", "x*", "sub/a?b", "a<b/x",
        std::string_view("\x01x", 2), "x\x1f", "tab\there", "line\nbreak", "cr\r",
        "\x7f\x01",
    };
    for (std::string_view name : names) {
        SCOPED_TRACE(std::string(name));
        EXPECT_TRUE(stored_name_refused(name, NameRules::windows));
        EXPECT_FALSE(stored_name_refused(name, NameRules::posix));
    }
}

TEST(StoredName, NamesBeyondAsciiAreAcceptedAlike)
{
    // Names are UTF-8 on both systems: no byte of a multi-byte character is
    // a separator or a refused character.
    const std::vector<const char*> names = {
        "\xC3\xA9-\xE6\x97\xA5.txt",     // e acute, a CJK ideograph
        "\xE3\x82\xBD.txt",               // katakana SO, 0x83 0x5C in code page 932
        "\xE8\xA1\xA8\xE7\xA4\xBA.txt", // a name whose code page 932 form holds 0x5C
        "sub/\xF0\x9F\x93\x84",          // a character beyond the BMP
        "caf\xC3\xA9 \xE2\x98\x95",      // a blank between characters
        "\x7f",                           // DEL is no control byte to Windows' names
        "\xE9t\xE9",                       // Latin-1, not UTF-8: still only bytes
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(stored_name_refused(name, NameRules::windows));
        EXPECT_FALSE(stored_name_refused(name, NameRules::posix));
    }
}

TEST(StoredName, SaysWhichFaultRefusesIt)
{
    // What a message says of a refused name is the first fault found from
    // its start; every other refusal is of a name that leaves the output's
    // directory or names no file there.
    struct FaultCase {
        const char* name;
        NameFault windows;
        NameFault posix;
    };
    const std::vector<FaultCase> cases = {
        {"notes.txt", NameFault::none, NameFault::none},
        {"nul.txt", NameFault::device, NameFault::none},
        {"sub/COM1", NameFault::device, NameFault::none},
        {"x.", NameFault::trailing_dot_or_blank, NameFault::none},
        {"sub /x", NameFault::trailing_dot_or_blank, NameFault::none},
        {"a?b", NameFault::character, NameFault::none},
        {"ab:c", NameFault::character, NameFault::none},
        {"...", NameFault::outside, NameFault::none},
        {"../x", NameFault::outside, NameFault::outside},
        {"/etc/passwd", NameFault::outside, NameFault::outside},
        {"C:x", NameFault::outside, NameFault::outside},
        {"", NameFault::outside, NameFault::outside},
        {"x/", NameFault::outside, NameFault::outside},
        // The first fault from the start, whatever follows it.
        {"nul/../x", NameFault::device, NameFault::outside},
        {"x./nul", NameFault::trailing_dot_or_blank, NameFault::none},
        {"../a?b", NameFault::character, NameFault::outside},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stored_name_fault(c.name, NameRules::windows), c.windows);
        EXPECT_EQ(stored_name_fault(c.name, NameRules::posix), c.posix);
        EXPECT_EQ(stored_name_refused(c.name, NameRules::windows), c.windows != NameFault::none);
    }
}

TEST(UserPath, DevicesAndStreamsInAnySpellingOnlyOnWindows)
{
    struct PathCase {
        const char* path;
        PathFault fault;
    };
    using enum PathFault;
    const std::vector<PathCase> cases = {
        {"COM1", device},          {"out/com2.kwl", device}, {"LPT3 .x", device},
        {"sub/../LPT1", device},   {"C:\\dir\\aux", device}, {"nul.kwl", device},
        // A drive-relative device, and Windows' reading of a colon after a
        // device's name as the device: each opens the port.
        {"C:COM1", device},        {"COM1:", device},        {"com1:.kwl", device},
        {"COM1:x", device},        {"d:\\sub\\lpt1:", device}, {"\\\\?\\C:\\con", device},
        {"\\\\.\\COM1", device},    {"\\\\.\\C:\\dir\\a.kwl", device},
        // A colon past the drive names a stream of another file.
        {"a.kwl:x", stream},       {"C:\\dir\\a:b", stream}, {"dir\\x:", stream},
        {"out.kwl", none},         {"C:\\COM10\\x.kwl", none}, {"console.kwl", none},
        {"C:out.kwl", none},       {"\\\\?\\C:\\dir\\out.kwl", none},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(output_path_fault(c.path, NameRules::windows), c.fault);
        EXPECT_EQ(output_path_fault(c.path, NameRules::posix), none);
    }
}

TEST(UserPath, AComponentWindowsWouldTrimIsRefusedAsInAStoredName)
{
    // Windows opens "sub " alone as "sub", but a path through it as "sub ":
    // a directory whose component it would trim is refused, as a stored
    // name with one is, and so is an output that would be written under
    // another name ("x.kwl." as "x.kwl"). A device is still a device, and
    // "\\?\" keeps the blank wherever it stands.
    struct PathCase {
        const char* path;
        PathFault fault;
    };
    using enum PathFault;
    const std::vector<PathCase> cases = {
        {"sub ", trimmed},         {"sub.", trimmed},          {"sub /", trimmed},
        {"out/sub ", trimmed},     {"a/ /b", trimmed},         {" ", trimmed},
        {"C:\\dir.\\out", trimmed}, {"...", trimmed},           {"sub\\x..", trimmed},
        {"x.kwl.", trimmed},       {"sd./x.kwl", trimmed},
        {"COM1 ", device},         {"a.kwl:x ", stream},
        {"sub", none},             {" sub", none},             {"a b/c", none},
        {".", none},               {"..", none},               {"../out/./x", none},
        {"sub/", none},            {"C:", none},               {"C:\\", none},
        {"\\\\?\\C:\\sub \\", none}, {"\\\\server\\share\\out", none},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(output_path_fault(c.path, NameRules::windows), c.fault);
        EXPECT_EQ(output_path_fault(c.path, NameRules::posix), none);
    }
}

} // namespace

// The one answer to "is this the same file?", from the facts of two
// handles: what identity alone says, and what the names say where a card
// numbers one file once per spelling.
#include <gtest/gtest.h>

#include <vector>

#include "kwil/same_file.h"

namespace {

constexpr FileIdentity kUnknown{false, false, 0, 0, 0};

// A regular file of a file system that may number it once per spelling
// (the card through FUSE), where only the names tell two numbers apart.
FileFacts regular(std::uint64_t device, std::uint64_t number)
{
    return {FileKind::regular, {true, true, device, number, 0}, 0644, true};
}

FileFacts of_kind(FileKind kind, FileIdentity identity)
{
    return {kind, identity, 0, kind == FileKind::regular};
}

// The same on a file system that keeps one number for a file.
FileFacts numbered_once(FileFacts facts)
{
    facts.numbered_per_spelling = false;
    return facts;
}

struct IdentityCase {
    const char* what;
    FileFacts a;
    FileFacts b;
    Sameness verdict;
};

TEST(SameFile, IdentityDecidesWhereItCan)
{
    // wine's handle for a descriptor it was handed: a number, no volume.
    const FileIdentity stdin_under_wine{true, false, 0, 42, 0};
    const std::vector<IdentityCase> cases = {
        {"one identity", regular(1, 42), regular(1, 42), Sameness::same},
        {"another device", regular(1, 42), regular(2, 42), Sameness::different},
        {"one device, two numbers: only the names tell", regular(1, 42), regular(1, 43),
         Sameness::by_spelling},
        {"two numbers of a file system that numbers a file once",
         numbered_once(regular(1, 42)), numbered_once(regular(1, 43)), Sameness::different},
        {"one identity there", numbered_once(regular(1, 42)), numbered_once(regular(1, 42)),
         Sameness::same},
        {"a directory and a file", of_kind(FileKind::directory, {true, true, 1, 43, 0}),
         regular(1, 42), Sameness::different},
        {"a pipe as standard output", of_kind(FileKind::other, kUnknown), regular(1, 42),
         Sameness::different},
        {"a terminal, and a file that happens to bear its number",
         of_kind(FileKind::other, {true, true, 5, 42, 0}), regular(1, 42), Sameness::different},
        {"a file without identity is never another",
         of_kind(FileKind::regular, kUnknown), regular(1, 42), Sameness::same},
        {"neither with identity", of_kind(FileKind::regular, kUnknown),
         of_kind(FileKind::regular, kUnknown), Sameness::same},
        {"no device, one number", of_kind(FileKind::regular, stdin_under_wine),
         regular(0x5a000000, 42), Sameness::same},
        {"no device, two numbers", of_kind(FileKind::regular, stdin_under_wine),
         regular(0x5a000000, 43), Sameness::different},
        {"ids that differ above 64 bits", of_kind(FileKind::regular, {true, true, 1, 42, 1}),
         regular(1, 42), Sameness::by_spelling},
        {"a link and its own identity", of_kind(FileKind::link, {true, true, 1, 7, 0}),
         of_kind(FileKind::link, {true, true, 1, 7, 0}), Sameness::same},
        {"a link and a file", of_kind(FileKind::link, {true, true, 1, 7, 0}), regular(1, 42),
         Sameness::different},
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(identity_verdict(c.a, c.b), c.verdict);
        EXPECT_EQ(identity_verdict(c.b, c.a), c.verdict);
    }
}

TEST(SameFile, SpellingsOnACardDifferOnlyInLetterCase)
{
    struct Case {
        const char* a;
        const char* b;
        bool may_match;
    };
    const std::vector<Case> cases = {
        {"/card/c.kwl", "/card/C.KWL", true},
        {"/card/sub/notes.txt", "/CARD/Sub/NOTES.txt", true},
        {"/card/c.kwl", "/card/c.kwl", true},
        {"/card/c.kwl", "/card/d.kwl", false},
        {"/card/c.kwl", "/card/c.kwl.kwl", false},
        // Only ASCII letters fold: a card's FAT keeps other bytes as they are.
        {"/card/\xc3\xa9.txt", "/card/\xc3\x89.txt", false},
        {"/card/a\\b", "/card/a/b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(spellings_may_match(c.a, c.b), c.may_match);
    }
}

TEST(SameFile, AHandleWithoutFactsIsNoFile)
{
    // A stream in memory, or a closed standard output, has no handle: it is
    // no file that an output could be.
    FileSide none = side_of(kNoHandle);
    FileSide file{regular(1, 42), kNoHandle, "/d/out.bin"};
    EXPECT_EQ(none.facts.kind, FileKind::other);
    EXPECT_FALSE(none.facts.identity.known);
    EXPECT_FALSE(same_file(none, file));
}

TEST(SameFile, PathsThatCannotBeHadMakeOneFile)
{
    // Two numbers on one device of the card, and no path to tell them by:
    // the answer that loses nothing. Where the file system keeps one
    // number for a file (no /proc, a path past 4 KiB), two numbers are two
    // files.
    FileSide a{regular(1, 42), kNoHandle, nullptr};
    FileSide b{regular(1, 43), kNoHandle, "/d/out.bin"};
    EXPECT_TRUE(same_file(a, b));
    FileSide a_once{numbered_once(regular(1, 42)), kNoHandle, nullptr};
    FileSide b_once{numbered_once(regular(1, 43)), kNoHandle, nullptr};
    EXPECT_FALSE(same_file(a_once, b_once));
    FileSide c{regular(1, 43), kNoHandle, "/d/other.bin"};
    FileSide d{regular(1, 42), kNoHandle, "/d/c.kwl"};
    EXPECT_FALSE(same_file(c, d));
}

} // namespace

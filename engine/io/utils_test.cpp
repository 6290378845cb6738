// SPDX-License-Identifier: MIT
#include "engine/io/utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

struct PathCase {
    const char* path;
    const char* fileName;
    const char* extension;
    int folderLength;
};

TEST(PathHelpers, SplitNameExtensionAndFolder) {
    const PathCase cases[] = {
        // A local name may hold ':' and '\\'; only '/' splits it.
        {"C:\\a\\b.mp3", "C:\\a\\b.mp3", ".mp3", 0},
        {"/music/Live: Encore.mp3", "Live: Encore.mp3", ".mp3", 7},
        {"/music/Back\\Slash.mp3", "Back\\Slash.mp3", ".mp3", 7},
        {"ab:c.d", "ab:c.d", ".d", 0},
        {"dir.d\\name", "dir.d\\name", ".d\\name", 0},
        // Inside an archive member '\\' splits as '/' does.
        {"arc.zip>m.mp3", "m.mp3", ".mp3", 8},
        {"/x\\y.zip>cd\\t.1\\m", "m", "", 16},
        {"/x/y.zip>cd/a:b.mp3", "a:b.mp3", ".mp3", 12},
        {"b.mp3", "b.mp3", ".mp3", 0},
        {"/music/a.tar.gz", "a.tar.gz", ".gz", 7},
        {"x.", "x.", "", 0},
        {".hidden", ".hidden", "", 0},
        {"/home/ユーザー/曲.ogg", "曲.ogg", ".ogg", 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(GetFileNamePart(c.path), c.fileName);
        EXPECT_STREQ(GetExtensionPart(c.path), c.extension);
        char folder[260];
        EXPECT_EQ(GetFolderPart(folder, c.path, sizeof folder), c.folderLength);
        EXPECT_EQ(std::string(folder), std::string(c.path, static_cast<size_t>(c.folderLength)));
        EXPECT_EQ(GetFolderPart(nullptr, c.path, sizeof folder), c.folderLength);
    }
}

TEST(PathHelpers, PathWithoutExtension) {
    char out[64];
    EXPECT_EQ(GetPathWithoutExtension(out, "/a.b/c.mp3", sizeof out), 6);
    EXPECT_STREQ(out, "/a.b/c");
    EXPECT_EQ(GetPathWithoutExtension(out, "/a.b/c", sizeof out), 6);
    EXPECT_EQ(GetPathWithoutExtension(out, ".profile", sizeof out), 8);
    EXPECT_EQ(GetPathWithoutExtension(out, "/m/Live: A.b\\c", sizeof out), 10);
    EXPECT_STREQ(out, "/m/Live: A");
    EXPECT_EQ(GetPathWithoutExtension(out, "/m/a.zip>x.d\\c", sizeof out), 14);
    // The destination size bounds the walk.
    EXPECT_EQ(GetPathWithoutExtension(out, "abcdef.mp3", 4), 3);
    EXPECT_STREQ(out, "abc");
}

TEST(PathHelpers, MultiByteCharactersAreNotCutBySizeLimit) {
    char out[8];
    // "曲" is 3 bytes: a 5-byte limit (n = 6 incl. NUL) copies one whole character plus "/a".
    GetFolderPart(out, "/a曲曲/x", 6);
    EXPECT_STREQ(out, "/");
}

TEST(TextHelpers, FindLineEnd) {
    int next = -1;
    EXPECT_EQ(FindLineEnd("ab\r\ncd", 6, &next), 2);
    EXPECT_EQ(next, 4);
    EXPECT_EQ(FindLineEnd("ab\rcd", 5, &next), 2);
    EXPECT_EQ(next, 4);  // a lone CR is taken as CR LF: the c is skipped
    EXPECT_EQ(FindLineEnd("ab\ncd", 5, &next), 2);
    EXPECT_EQ(next, 3);
    EXPECT_EQ(FindLineEnd("ab\0cd", 5, &next), 2);
    EXPECT_EQ(next, 2);
    EXPECT_EQ(FindLineEnd("abc", 3, &next), 3);
    EXPECT_EQ(next, 3);
}

// The bounded length never reaches past what it is given, however the
// character's first byte reads; the text sits at the very end of its own heap
// block so a read past it is caught.
TEST(TextHelpers, CharByteLengthStaysWithinTheGivenLength) {
    struct Case {
        std::string bytes;
        int available;
        int length;
    };
    const Case cases[] = {
        {"a", 1, 1},
        {"\xC3\xA9", 2, 2},
        {"\xC3", 1, 1},
        {"\xE6\x9B\xB2", 3, 3},
        {"\xE6\x9B", 2, 2},
        {"\xF0\x9F\x8E\xB5", 4, 4},
        {"\xF0\x9F\x8E", 3, 3},
        {"\xF0", 1, 1},
        {std::string("\xF0\0\x8E\xB5", 4), 4, 1},  // a NUL still ends it
        {"\xFF", 1, 1},
        {"\x80", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        std::vector<char> block(c.bytes.begin(), c.bytes.begin() + c.available);
        EXPECT_EQ(CharByteLength(block.data(), c.available), c.length);
    }
}

TEST(TextHelpers, FindLineEndAtACharacterCutByTheLength) {
    for (const char* lead : {"\xC3", "\xE6", "\xF0"}) {
        std::vector<char> text(7, 'x');
        text.back() = *lead;
        int next = -1;
        EXPECT_EQ(FindLineEnd(text.data(), 7, &next), 7);
        EXPECT_EQ(next, 7);
    }
}

TEST(TextHelpers, UrlEscapeAndCopy) {
    char out[64];
    UrlEscape("a b&c#d+e?f\xE3", out);
    EXPECT_STREQ(out, "a b%26c%23d%2be%3ff%e3");
    EXPECT_EQ(CopyTextBounded(out, "hello", 1), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(CopyTextBounded(out, "hello", 4), 3u);
    EXPECT_STREQ(out, "hel");
    EXPECT_TRUE(IsUrl("http://x"));
    EXPECT_TRUE(IsUrl("ftp://x"));
    EXPECT_FALSE(IsUrl("HTTP://x"));
}

TEST(TextHelpers, MulDivRounded) {
    EXPECT_EQ(MulDivRounded(10, 3, 4), 8);    // 7.5 rounds up
    EXPECT_EQ(MulDivRounded(-10, 3, 4), -8);  // away from zero
    EXPECT_EQ(MulDivRounded(7, 1, 0), -1);
    EXPECT_EQ(MulDivRounded(0x7FFFFFFF, 4, 2), -1);
    EXPECT_EQ(MulDivRounded(1 << 30, 4, 8), 1 << 29);
}

TEST(Counters, NetworkCountersResetReceivedOnly) {
    int open = 0, received = 0, zero = 1;
    TakeNetworkCounters(&open, &received, &zero);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(send(sv[1], "hello", 5, 0), 5);
    char buf[8];
    EXPECT_EQ(CountedRecv(sv[0], buf, sizeof buf, 0), 5);
    TakeNetworkCounters(&open, &received, &zero);
    EXPECT_EQ(received, 5);
    EXPECT_EQ(zero, 0);
    int openBefore = open;
    TakeNetworkCounters(&open, &received, &zero);
    EXPECT_EQ(received, 0);
    EXPECT_EQ(open, openBefore);
    // Closing sockets never counted does not drive the count below zero.
    EXPECT_EQ(CountedCloseSocket(-1), 0);
    CountedCloseSocket(sv[0]);
    CountedCloseSocket(sv[1]);
    TakeNetworkCounters(&open, &received, &zero);
    EXPECT_GE(open, 0);

    int bytes = -1, z1 = 1, z2 = 1;
    TakeFileCounters(&bytes, &z1, &z2);
    AddFileReadBytes(100);
    TakeFileCounters(&bytes, &z1, &z2);
    EXPECT_EQ(bytes, 100);
    TakeFileCounters(&bytes, &z1, &z2);
    EXPECT_EQ(bytes, 0);
}

}  // namespace
}  // namespace vorn

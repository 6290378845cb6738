// SPDX-License-Identifier: MIT
#include "shell/instance_protocol.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

// Feeds the bytes in pieces of `chunk` to exercise the parser's saved state. The default is larger
// than any input here, so it makes a single Feed call.
std::vector<InstanceRequest> ParseAll(const std::string& bytes, bool* failed,
                                      size_t chunk = 1000000) {
    InstanceRequestParser p;
    std::vector<InstanceRequest> out;
    for (size_t i = 0; i < bytes.size(); i += chunk)
        p.Feed(bytes.data() + i, std::min(chunk, bytes.size() - i), out);
    *failed = p.Failed();
    return out;
}

TEST(InstanceProtocol, RequestsSurviveAnySplitting) {
    // The space and the newline in the path show that its length, not a delimiter, ends it.
    std::string path = "/music/with space/and\nnewline.mp3";
    std::string bytes = EncodeInstanceRequest({InstanceRequest::Kind::Path, 40003, path}) +
                        EncodeInstanceRequest({InstanceRequest::Kind::Command, 111, {}}) +
                        EncodeInstanceRequest({InstanceRequest::Kind::Path, 40002, "/b.mp3"}) +
                        EncodeInstanceRequest({InstanceRequest::Kind::Show, 0, {}}) +
                        EncodeInstanceRequest({InstanceRequest::Kind::Close, 0, {}});
    // Chunk 1 splits every header and every path byte apart. Chunk 1000 takes everything at once.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{1000}}) {
        bool failed = true;
        auto r = ParseAll(bytes, &failed, chunk);
        EXPECT_FALSE(failed);
        ASSERT_EQ(r.size(), 5u) << chunk;
        EXPECT_EQ(r[0].kind, InstanceRequest::Kind::Path);
        EXPECT_EQ(r[0].code, 40003);
        EXPECT_EQ(r[0].path, path);
        EXPECT_EQ(r[1].code, 111);
        EXPECT_EQ(r[2].path, "/b.mp3");
        EXPECT_EQ(r[3].kind, InstanceRequest::Kind::Show);
        EXPECT_EQ(r[4].kind, InstanceRequest::Kind::Close);
    }
    bool failed = true;
    // The length 7 covers "/c.mp3" and its NUL. The 20 bytes are the 13-byte header plus those 7.
    auto r = ParseAll(std::string("path 40002 7\n/c.mp3\0", 20), &failed);  // a C string's NUL
    EXPECT_FALSE(failed);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].path, "/c.mp3");
}

TEST(InstanceProtocol, GarbageStopsTheConnection) {
    // Every case must fail and yield no request. 40004 is not one of the three data codes, 0 and
    // -5 fail the positive-length rule, and 200 characters pass kMaxLine before any newline. The
    // 17 bytes of the NUL case are the 13-byte header plus "ab", NUL, "d".
    const std::string cases[] = {
        "hello\n",
        "command\n",
        "command -1\n",
        "command 70000\n",
        "command 12abc\n",
        "command  111\n",
        "path 40004 3\nabc",  // unknown data code
        "path 40003 0\n",
        "path 40003 99999999999\n",
        "path 40003 -5\n",
        std::string("path 40003 4\nab\0d", 17),  // a NUL inside the path
        "close please\n",
        std::string(200, 'x'),  // an endless line
        std::string("\xff\xfe\n", 3),
    };
    for (const std::string& c : cases) {
        bool failed = false;
        auto r = ParseAll(c, &failed);
        EXPECT_TRUE(failed) << c;
        EXPECT_TRUE(r.empty()) << c;
    }
    // Requests before the garbage still count; nothing after it does.
    bool failed = false;
    // The parser fails at "bogus" and stops, so "command 111" never comes out.
    auto r = ParseAll("command 108\nbogus\ncommand 111\n", &failed);
    EXPECT_TRUE(failed);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 108);
}

TEST(InstanceProtocol, SocketPathIsPrivate) {
    kit::TempHome home;
    // The variable is saved and restored, because the fallback branch needs it unset.
    const char* old = getenv("XDG_RUNTIME_DIR");
    std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    EXPECT_EQ(InstanceSocketPath(), home.path() + "/qel_vorn");
    unsetenv("XDG_RUNTIME_DIR");
    std::string fallback = InstanceSocketPath();
    EXPECT_EQ(fallback, "/tmp/vorn-" + std::to_string(getuid()) + "/qel_vorn");
    struct stat st {};
    ASSERT_EQ(stat(("/tmp/vorn-" + std::to_string(getuid())).c_str(), &st), 0);
    // The fallback folder must have been created with no group or other permission bits.
    EXPECT_EQ(st.st_mode & 077, 0u);
    if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);

    SocketInstanceLink link;
    // A missing socket file fails to connect, and an empty path fails before any socket is made.
    EXPECT_FALSE(link.Connect(home.file("nothing-here")));
    EXPECT_FALSE(link.Connect(""));
    // Without a connection Exchange returns at once, leaving the answer empty.
    link.SendCommand(111);  // not connected: nothing, no crash
    EXPECT_TRUE(link.LastAnswer().empty());
}

}  // namespace
}  // namespace vorn

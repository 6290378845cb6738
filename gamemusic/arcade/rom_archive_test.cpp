// SPDX-License-Identifier: MIT
#include "gamemusic/arcade/rom_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gamemusic/arcade/rom_block.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

class RomFolders : public ::testing::Test {
protected:
    void SetUp() override {
        first = home.path() + "a/";
        second = home.path() + "b/";
        std::filesystem::create_directories(first);
        std::filesystem::create_directories(second);
        SetRomFolders({first, second});
    }
    void TearDown() override { SetRomFolders({}); }
    kit::TempHome home;
    std::string first, second;
};

TEST_F(RomFolders, TheFirstFolderHoldingTheArchiveWins) {
    ASSERT_TRUE(kit::WriteZip(second + "game.zip", {{"prog.bin", "second"}}));
    EXPECT_TRUE(RomArchiveExists("game"));
    EXPECT_FALSE(RomArchiveExists("other"));
    ASSERT_TRUE(kit::WriteZip(first + "game.zip", {{"prog.bin", "first!!", true}}));
    ZipArchive zip = RomArchiveOpen("game");
    ASSERT_TRUE(zip.isOpen());
    ASSERT_EQ(RomArchiveMemberSize(zip, "prog.bin"), 7);
    uint8_t buf[7];
    ASSERT_TRUE(RomArchiveReadMember(zip, "prog.bin", buf, 7));
    EXPECT_EQ(std::memcmp(buf, "first!!", 7), 0);
    // A size other than the member's is refused; so is a missing member.
    EXPECT_FALSE(RomArchiveReadMember(zip, "prog.bin", buf, 6));
    EXPECT_FALSE(RomArchiveReadMember(zip, "none.bin", buf, 7));
}

// Game lists name ROMs in one case and sets from elsewhere are packed in
// another: a member is found without regard to case, but an exact name wins.
// Looked up by a walk of the archive or through its index, alike.
TEST_F(RomFolders, MembersAreFoundWithoutRegardToCaseExactNamesFirst) {
    ASSERT_TRUE(kit::WriteZip(first + "game.zip", {{"Prog.BIN", "upper", true},
                                                   {"snd.rom", "lower"},
                                                   {"SND.ROM", "UPPER"},
                                                   {"voice.bin", "samples", true},
                                                   {"Sub/Wave.bin", "wave"}}));
    ZipArchive zip = RomArchiveOpen("game");
    ASSERT_TRUE(zip.isOpen());
    ZipIndex index;
    ASSERT_TRUE(zip.BuildIndex(&index, [] { return false; }));
    struct Case {
        const char* member;
        const char* data;
    } cases[] = {{"prog.bin", "upper"},    {"PROG.BIN", "upper"}, {"snd.rom", "lower"},
                 {"SND.ROM", "UPPER"},     {"Snd.Rom", "lower"},  {"VOICE.BIN", "samples"},
                 {"sub\\WAVE.BIN", "wave"}};
    const ZipIndex* const ways[] = {nullptr, &index};
    for (const ZipIndex* by : ways) {
        SCOPED_TRACE(by ? "indexed" : "walked");
        for (const Case& c : cases) {
            const uint64_t size = strlen(c.data);
            ASSERT_EQ(RomArchiveMemberSize(zip, c.member, by), int64_t(size)) << c.member;
            std::vector<uint8_t> buf(size);
            ASSERT_TRUE(RomArchiveReadMember(zip, c.member, buf.data(), size, by)) << c.member;
            EXPECT_EQ(std::string(buf.begin(), buf.end()), c.data) << c.member;
        }
        EXPECT_EQ(RomArchiveMemberSize(zip, "prog.bi", by), -1);
        EXPECT_EQ(RomArchiveMemberSize(zip, "", by), -1);
    }
}

TEST_F(RomFolders, NamesThatLeaveTheFolderAreRefused) {
    ASSERT_TRUE(kit::WriteZip(home.path() + "outside.zip", {{"p", "x"}}));
    ASSERT_TRUE(kit::WriteZip(first + "in.zip", {{"p", "x"}}));
    for (const char* bad : {"../outside", "/tmp/x", "a\\b", "", ".", ".."}) {
        EXPECT_FALSE(IsSafeArchiveName(bad)) << bad;
        EXPECT_FALSE(RomArchiveExists(bad)) << bad;
        EXPECT_FALSE(RomArchiveOpen(bad).isOpen()) << bad;
    }
    EXPECT_TRUE(RomArchiveOpen("in").isOpen());
    // A file that is no zip exists but does not open.
    ASSERT_TRUE(kit::WriteBytes(first + "junk.zip", "not a zip"));
    EXPECT_TRUE(RomArchiveExists("junk"));
    EXPECT_FALSE(RomArchiveOpen("junk").isOpen());
}

// Rewrites the uncompressed size of the only member in both headers.
std::string WithDeclaredSize(std::string zip, uint32_t size) {
    for (const char* sig : {"PK\x03\x04", "PK\x01\x02"}) {
        const size_t at = zip.find(sig, 0, 4);
        if (at == std::string::npos) continue;
        const size_t field = at + (sig[2] == 3 ? 22 : 24);
        for (int i = 0; i < 4; ++i) zip[field + size_t(i)] = char(size >> (8 * i));
        const size_t csize = at + (sig[2] == 3 ? 18 : 20);
        for (int i = 0; i < 4; ++i) zip[csize + size_t(i)] = char(size >> (8 * i));
    }
    return zip;
}

TEST_F(RomFolders, MembersShorterOrLongerThanDeclaredAreRefused) {
    ASSERT_TRUE(kit::WriteZip(first + "ok.zip", {{"m.bin", std::string(64, 'x')}}));
    std::ifstream in(first + "ok.zip", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    ASSERT_FALSE(bytes.empty());
    for (uint32_t declared : {60u, 70u}) {
        ASSERT_TRUE(kit::WriteBytes(first + "bad.zip", WithDeclaredSize(bytes, declared)));
        ZipArchive zip = RomArchiveOpen("bad");
        ASSERT_TRUE(zip.isOpen());
        std::vector<uint8_t> buf(declared);
        EXPECT_FALSE(RomArchiveReadMember(zip, "m.bin", buf.data(), declared)) << declared;
    }
}

TEST(RomBlocks, TicketsPublishBlocksAndCopiesClipAtTheRegionEnd) {
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    RomBlock b{kRomProgram, 8, 4, data};
    int id;
    {
        RomBlockTicket t(b);
        id = t.id();
        EXPECT_NE(id, 0);
        EXPECT_EQ(FindRomBlock(id), &b);
    }
    EXPECT_EQ(FindRomBlock(id), nullptr);
    EXPECT_EQ(FindRomBlock(0), nullptr);

    uint8_t region[10] = {};
    EXPECT_EQ(CopyRomBlock(b, region, sizeof region), 6u);
    EXPECT_EQ(region[4], 1);
    EXPECT_EQ(region[9], 6);
    b.offset = 0xFFFFFFF0u;  // far past the end: nothing, no wrap
    EXPECT_EQ(CopyRomBlock(b, region, sizeof region), 0u);
    b.offset = 0;
    b.data = nullptr;
    EXPECT_EQ(CopyRomBlock(b, region, sizeof region), 0u);

    EXPECT_EQ(RomTypeOf("code"), kRomProgram);
    EXPECT_EQ(RomTypeOf("adpcm"), kRomSample);
    EXPECT_EQ(RomTypeOf("pcm"), kRomSample);
    EXPECT_EQ(RomTypeOf("Code"), kRomUnknown);
}

}  // namespace
}  // namespace vorn

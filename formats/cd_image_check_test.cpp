// SPDX-License-Identifier: MIT
// Disc images that libcdio must never see as they are: damaged NRG footers
// and sheets naming files outside their folder.
#include "formats/cd_image_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "formats/adapter_test_util.h"
#include "formats/cd_audio_sound_file.h"
#include "formats/cd_disc.h"
#include "platform/files.h"
#include "tests/kit/cue_builder.h"
#include "tests/kit/signal.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

using formats::test::OpenSource;
using formats::test::RenderFrames;

// 1 s at 440 Hz, then 2 s at 660 Hz.
const std::vector<kit::CueTrack> kTracks = {{75, 440.0}, {150, 660.0}};

class CdImageCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = getenv("TMPDIR");
        m_oldTmp = old ? old : "";
        m_tmp = home.file("tmp");
        ASSERT_TRUE(MakeFolders(m_tmp));
        setenv("TMPDIR", m_tmp.c_str(), 1);
    }
    void TearDown() override {
        if (m_oldTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", m_oldTmp.c_str(), 1);
    }
    // Opens `path` as a disc; the reason when refused, "" when it opened.
    static std::string Refusal(const std::string& path) {
        CdDisc disc;
        std::string why;
        if (disc.Open(path, &why)) return "";
        return why.empty() ? "?" : why;
    }
    // The left channel's pitch in the first second of track 1 of `source`.
    static double PitchOfFirstTrack(const std::string& source) {
        auto src = OpenSource<CdAudioSoundFile>(source + "/Track01.cda");
        if (!src) return 0;
        auto r = RenderFrames(*src, 40000);
        return kit::PeakFrequency(kit::Channel(r.pcm, 0), 44100);
    }
    size_t TempFiles() const {
        auto list = ListDirectory(m_tmp);
        return list ? list->size() : 0;
    }

    kit::TempHome home;
    std::string m_tmp, m_oldTmp;
};

uint64_t Be(const std::string& s, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + size_t(i)]);
    return v;
}

void PutBe(std::string* s, size_t at, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        (*s)[at + size_t(i)] = static_cast<char>(v & 0xFF);
}

TEST_F(CdImageCheckTest, AWholeNrgImagePlays) {
    const std::string path = home.file("disc.nrg");
    ASSERT_TRUE(kit::WriteBytes(path, kit::BuildNrgImage(kTracks)));
    CdDisc disc;
    std::string why;
    ASSERT_TRUE(disc.Open(path, &why)) << why;
    EXPECT_EQ(disc.FirstTrack(), 1);
    EXPECT_EQ(disc.LastTrack(), 2);
    EXPECT_EQ(disc.StartLba(2) - disc.StartLba(1), 75);
    EXPECT_EQ(disc.TrackLengthMs(2), 2000);
    EXPECT_TRUE(disc.IsAudioTrack(1));
    disc.Close();
    EXPECT_NEAR(PitchOfFirstTrack(path), 440.0, 3.0);
}

// Damaged NRG images are refused before libcdio reads them (it walked off
// its footer buffer on the first of them and crashed).
TEST_F(CdImageCheckTest, DamagedNrgImagesAreRefused) {
    const std::string good = kit::BuildNrgImage(kTracks);
    const size_t footer = Be(good, good.size() - 8, 8);
    const size_t cuex = footer;  // "CUEX", its length, the entries
    const size_t cuexLen = Be(good, cuex + 4, 4);
    const size_t daox = cuex + 8 + cuexLen;
    const size_t daoxLen = Be(good, daox + 4, 4);
    using Edit = std::function<void(std::string*)>;
    struct Case {
        const char* what;
        Edit edit;
        const char* reason;
    } cases[] = {
        {"the crash file",
         [](std::string* s) { *s = std::string("CUES\0\0\0\0END!\0\0\0\0NERO\0\0\0\0", 24); },
         "without tracks"},
        {"no footer mark", [](std::string* s) { (*s)[s->size() - 12] = 'X'; }, "footer mark"},
        {"too short", [](std::string* s) { *s = "NERO"; }, "too short"},
        {"footer past the end", [](std::string* s) { PutBe(s, s->size() - 8, s->size() + 10, 8); },
         "outside the file"},
        {"footer too far back", [](std::string* s) { PutBe(s, s->size() - 8, 16, 8); },
         "outside the file"},
        {"chunk longer than the footer",
         [&](std::string* s) { PutBe(s, cuex + 4, 0xFFFFFFF0u, 4); }, "longer than the footer"},
        {"no END!", [&](std::string* s) { s->replace(daox + 8 + daoxLen, 4, "ZZZZ"); },
         "run past the footer"},
        {"cue table of odd size", [&](std::string* s) { PutBe(s, cuex + 4, cuexLen - 4, 4); },
         "odd size"},
        {"cue table with half a track", [&](std::string* s) { PutBe(s, cuex + 4, 24, 4); },
         "whole tracks"},
        {"empty cue table", [&](std::string* s) { PutBe(s, cuex + 4, 0, 4); }, "whole tracks"},
        {"track beyond the data",
         [&](std::string* s) { PutBe(s, cuex + 8 + 5 * 8 + 4, 1000000, 4); }, "outside the data"},
        {"tracks out of order",
         [&](std::string* s) { PutBe(s, cuex + 8 + 4 * 8 + 4, 0xFFFFFF00u, 4); }, "NRG track"},
        {"disc table too short", [&](std::string* s) { PutBe(s, daox + 4, 30, 4); }, "too short"},
        {"disc table offsets past the data",
         [&](std::string* s) { PutBe(s, daox + 8 + 22 + 42 + 18 + 16, footer + 1, 8); },
         "outside the data"},
        {"two track tables", [&](std::string* s) { s->replace(daox, 4, "CUEX"); },
         "two NRG track tables"},
        {"a footer mark among the chunks", [&](std::string* s) { s->replace(daox, 4, "NERO"); },
         "among the chunks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        c.edit(&bytes);
        const std::string path = home.file("min.nrg");
        ASSERT_TRUE(kit::WriteBytes(path, bytes));
        const std::string why = Refusal(path);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        std::vector<CdTrackRow> rows;
        EXPECT_FALSE(ListCdSource(path, &rows));  // the selector's listing
    }
}

TEST_F(CdImageCheckTest, ATocSheetPlaysItsOwnFolderFileAndLeavesNothing) {
    const std::string toc = kit::WriteTocImage(home.path(), "disc", kTracks);
    ASSERT_FALSE(toc.empty());
    CdDisc disc;
    std::string why;
    ASSERT_TRUE(disc.Open(toc, &why)) << why;
    EXPECT_EQ(disc.LastTrack(), 2);
    EXPECT_EQ(disc.TrackLengthMs(2), 2000);
    disc.Close();
    EXPECT_EQ(TempFiles(), 0u);
    // libcdio alone opened the BIN relative to the working folder.
    EXPECT_NEAR(PitchOfFirstTrack(toc), 440.0, 3.0);
}

// A sheet may name only files of its own folder; whatever else it says that
// libcdio would misread is refused too.
TEST_F(CdImageCheckTest, SheetsNamingOtherFilesOrBrokenAreRefused) {
    ASSERT_FALSE(kit::WriteTocImage(home.path(), "disc", kTracks).empty());
    ASSERT_TRUE(MakeFolders(home.file("sub")));
    ASSERT_TRUE(kit::WriteBytes(home.file("sub/deep.bin"), std::string(2352 * 10, '\0')));
    ASSERT_EQ(symlink("/etc/passwd", home.file("link.bin").c_str()), 0);
    ASSERT_EQ(symlink(home.file("disc.bin").c_str(), home.file("good.bin").c_str()), 0);
    const std::string track = "CD_DA\nTRACK AUDIO\n";
    struct Case {
        const char* what;
        std::string sheet;
        const char* reason;  // null: it opens
    } cases[] = {
        {"an absolute path", track + "FILE \"/etc/passwd\" 0\n", "outside the sheet's folder"},
        {"a climb out", track + "FILE \"../../../../etc/passwd\" 0\n",
         "outside the sheet's folder"},
        {"a link out", track + "FILE \"link.bin\" 0\n", "outside the sheet's folder"},
        {"a file below", track + "FILE \"sub/deep.bin\" 0\n", "outside the sheet's folder"},
        {"a missing file", track + "AUDIOFILE \"none.bin\" 0\n", "missing"},
        {"an unquoted name", track + "FILE disc.bin 0\n", "quoted file name"},
        {"an open quote", track + "FILE \"disc.bin 0\n", "quote is not closed"},
        {"a second file", track + "FILE \"disc.bin\" 0\nFILE \"disc.bin\" 0\n", "second"},
        {"a track without a file", track + "TRACK AUDIO\nFILE \"disc.bin\" 0\n", "without"},
        {"no track", "CD_DA\n", "no tracks"},
        {"a word before the first track", "CD_DA\nISRC \"x\"\n" + track + "FILE \"disc.bin\" 0\n",
         "before the first TRACK"},
        {"an unknown word", track + "FIFO \"disc.bin\"\n", "not understood"},
        {"an unknown mode", "TRACK LOUD\nFILE \"disc.bin\" 0\n", "unknown mode"},
        {"a bad time", track + "FILE \"disc.bin\" 0 1:x:0\n", "bad time"},
        {"a frame count past 74", track + "FILE \"disc.bin\" 0 00:00:75\n", "bad time"},
        {"a length past the file", track + "FILE \"disc.bin\" 0 20:00:05\n", "past the end"},
        {"a long line", track + "FILE \"disc.bin\" 0 //" + std::string(600, 'x') + "\n",
         "too long"},
        {"an open text block", "CD_TEXT {\n LANGUAGE 0 {\n" + track + "FILE \"disc.bin\" 0\n",
         "not closed"},
        {"a link within", track + "FILE \"good.bin\" 0\n", nullptr},
        {"comments and text blocks",
         "// made by hand\nCD_DA\nCD_TEXT {\n  LANGUAGE_MAP {\n    0 : EN\n  }\n"
         "  LANGUAGE 0 {\n    TITLE \"a \\\"FILE\\\" /etc/passwd\"\n  }\n}\n" +
             track + "NO COPY\nISRC \"ABCDE1234567\"\nFILE \"disc.bin\" 0 00:01:00\n",
         nullptr},
    };
    std::string many;
    for (int i = 0; i < 100; ++i) many += "TRACK AUDIO\nFILE \"disc.bin\" 0\n";
    ASSERT_TRUE(kit::WriteBytes(home.file("many.toc"), many));
    EXPECT_NE(Refusal(home.file("many.toc")).find("more than 99"), std::string::npos);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = home.file("sheet.toc");
        ASSERT_TRUE(kit::WriteBytes(path, c.sheet));
        const std::string why = Refusal(path);
        if (c.reason) {
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        } else {
            EXPECT_EQ(why, "");
        }
        EXPECT_EQ(TempFiles(), 0u);
    }
}

TEST_F(CdImageCheckTest, ACueSheetsBinMustLieBesideIt) {
    const std::string cue = kit::WriteCueImage(home.path(), "disc", kTracks);
    ASSERT_FALSE(cue.empty());
    EXPECT_EQ(Refusal(cue), "");
    // The sheet's own BIN name, linked out of the folder.
    const std::string linked = kit::WriteCueImage(home.path(), "linked", kTracks, false);
    ASSERT_EQ(symlink("/etc/passwd", home.file("linked.bin").c_str()), 0);
    EXPECT_NE(Refusal(linked).find("outside the sheet's folder"), std::string::npos);
    EXPECT_FALSE(OpenSource<CdAudioSoundFile>(linked + "/Track01.cda"));
}

}  // namespace
}  // namespace vorn

// SPDX-License-Identifier: MIT
// Disc images that libcdio must never see as they are: damaged NRG footers
// and CD-TEXT, sheets naming files outside their folder or tracks it would
// size by dividing by zero, and images whose tracks hold no data.
#include "formats/cd_image_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "engine/io/debug_log.h"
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

// Each test runs with TMPDIR pointed at a "tmp" folder inside its own TempHome. That way TempFiles
// can check that opening a sheet leaves no temporary behind, and RemoveStaleTocSheets sees only
// files the test made. TearDown puts the old value back.
class CdImageCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // getenv gives null when TMPDIR is unset. That is stored as "", so TearDown unsets the
        // variable both when it was absent and when it was empty.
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
        // Returns "?" when Open fails without giving a reason, so a refusal can never compare
        // equal to "", the value that means it opened.
        CdDisc disc;
        std::string why;
        if (disc.Open(path, &why)) return "";
        return why.empty() ? "?" : why;
    }
    // The left channel's pitch in the first second of track 1 of `source`.
    static double PitchOfFirstTrack(const std::string& source) {
        // The adapter addresses a track as a member below the image path. If that member does not
        // open, the pitch is 0 and the caller's EXPECT_NEAR against 440 Hz fails.
        auto src = OpenSource<CdAudioSoundFile>(source + "/Track01.cda");
        if (!src) return 0;
        // 40000 frames is about 0.91 s at 44100 Hz. That stays inside the first track, which lasts
        // one second.
        auto r = RenderFrames(*src, 40000);
        return kit::PeakFrequency(kit::Channel(r.pcm, 0), 44100);
    }
    size_t TempFiles() const {
        // Counts the entries directly in m_tmp. It returns 0 when the folder cannot be listed, so
        // a listing failure reads as "nothing left behind".
        auto list = ListDirectory(m_tmp);
        return list ? list->size() : 0;
    }

    kit::TempHome home;
    std::string m_tmp, m_oldTmp;
};

// Reads `bytes` bytes at `at` as an unsigned big-endian number. For example, 00 00 01 02 read with
// bytes 4 gives 258. The caller must keep at + bytes within s.
uint64_t Be(const std::string& s, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + size_t(i)]);
    return v;
}

// Overwrites existing bytes and never grows the string; the low byte goes last. For example, v
// 0x0102 with bytes 4 writes 00 00 01 02.
void PutBe(std::string* s, size_t at, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        (*s)[at + size_t(i)] = static_cast<char>(v & 0xFF);
}

// Both tracks are 75 sectors a second. Track 2 therefore starts 75 sectors after track 1, and its
// 150 sectors give 2000 ms.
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
    // Closed before PitchOfFirstTrack, which opens the same image again through the adapter.
    disc.Close();
    EXPECT_NEAR(PitchOfFirstTrack(path), 440.0, 3.0);
}

// Damaged NRG images are refused before libcdio reads them (it walked off
// its footer buffer on the first of them and crashed).
TEST_F(CdImageCheckTest, DamagedNrgImagesAreRefused) {
    const std::string good = kit::BuildNrgImage(kTracks);
    // The last 8 bytes of the image hold the footer's offset as a 64-bit big-endian number. The
    // CUEX chunk starts at that offset.
    const size_t footer = Be(good, good.size() - 8, 8);
    const size_t cuex = footer;  // "CUEX", its length, the entries
    const size_t cuexLen = Be(good, cuex + 4, 4);
    // The DAOX chunk follows CUEX's 4-byte name, its 4-byte length and its entries.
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
    // Every case edits a fresh copy of the good image and writes it over the same min.nrg. The
    // refusal must carry the case's reason, and the selector's listing must fail too.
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
    // WriteTocImage returns "" when it cannot write, which the ASSERT_FALSE below catches.
    const std::string toc = kit::WriteTocImage(home.path(), "disc", kTracks);
    ASSERT_FALSE(toc.empty());
    CdDisc disc;
    std::string why;
    ASSERT_TRUE(disc.Open(toc, &why)) << why;
    EXPECT_EQ(disc.LastTrack(), 2);
    EXPECT_EQ(disc.TrackLengthMs(2), 2000);
    disc.Close();
    // No rewritten sheet may remain in TMPDIR once the disc has been opened and closed.
    EXPECT_EQ(TempFiles(), 0u);
    // libcdio alone opened the BIN relative to the working folder.
    EXPECT_NEAR(PitchOfFirstTrack(toc), 440.0, 3.0);
}

// A sheet may name only files of its own folder; whatever else it says that
// libcdio would misread is refused too.
TEST_F(CdImageCheckTest, SheetsNamingOtherFilesOrBrokenAreRefused) {
    ASSERT_FALSE(kit::WriteTocImage(home.path(), "disc", kTracks).empty());
    ASSERT_TRUE(MakeFolders(home.file("sub")));
    // Ten zeroed sectors in a subfolder: a real file that is still refused because it lies below
    // the sheet's folder.
    ASSERT_TRUE(kit::WriteBytes(home.file("sub/deep.bin"), std::string(2352 * 10, '\0')));
    // link.bin points out of the folder, while good.bin points at disc.bin in the same folder. A
    // link is therefore judged by its target, not by its name, and "a link within" must open.
    ASSERT_EQ(symlink("/etc/passwd", home.file("link.bin").c_str()), 0);
    ASSERT_EQ(symlink(home.file("disc.bin").c_str(), home.file("good.bin").c_str()), 0);
    // A header and one AUDIO track, which most cases extend with their FILE line.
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
    // 100 tracks, each naming disc.bin. The refusal must say "more than 99".
    for (int i = 0; i < 100; ++i) many += "TRACK AUDIO\nFILE \"disc.bin\" 0\n";
    ASSERT_TRUE(kit::WriteBytes(home.file("many.toc"), many));
    EXPECT_NE(Refusal(home.file("many.toc")).find("more than 99"), std::string::npos);
    // Each case overwrites sheet.toc. Cases with a null reason must open with no reason at all.
    // Every case, refused or not, must leave TMPDIR empty.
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
    // A CUE sheet with its BIN beside it opens with no reason.
    const std::string cue = kit::WriteCueImage(home.path(), "disc", kTracks);
    ASSERT_FALSE(cue.empty());
    EXPECT_EQ(Refusal(cue), "");
    // The sheet's own BIN name, linked out of the folder.
    const std::string linked = kit::WriteCueImage(home.path(), "linked", kTracks, false);
    ASSERT_EQ(symlink("/etc/passwd", home.file("linked.bin").c_str()), 0);
    EXPECT_NE(Refusal(linked).find("outside the sheet's folder"), std::string::npos);
    // The refusal also reaches the adapter, whose track member does not open.
    EXPECT_FALSE(OpenSource<CdAudioSoundFile>(linked + "/Track01.cda"));
}

// The example packs of the public CD-TEXT description (a disc's tables of
// contents, types 0x88 and 0x89) with the CRCs it prints.
TEST(CdText, PackCrcIsTheInvertedCcittResidue) {
    // Each pack is written as 18 hex bytes, three characters apart. Its last two bytes are the
    // printed CRC, high byte first.
    for (const char* hex : {"88 00 23 00 01 0e 00 3f 02 12 00 00 00 00 00 00 12 00",
                            "88 01 24 00 00 02 00 04 0b 19 08 02 32 0b 2f 3e 67 2d",
                            "88 0d 27 00 35 18 19 39 03 19 00 00 00 00 00 00 ea af",
                            "89 01 28 00 01 04 00 00 00 00 02 29 30 02 34 3a f3 0c",
                            "89 06 29 00 02 04 00 00 00 00 17 0e 19 17 1d 3c 73 92",
                            "89 07 2a 00 03 04 00 00 00 00 1c 1e 27 1c 2a 1e 72 20",
                            "89 0d 2b 00 04 04 00 00 00 00 37 0d 1a 37 1f 32 0b 62"}) {
        SCOPED_TRACE(hex);
        unsigned char pack[18];
        for (int i = 0; i < 18; ++i)
            pack[i] = static_cast<unsigned char>(strtoul(hex + i * 3, nullptr, 16));
        // The CRC is computed over the pack and compared with bytes 16 and 17 taken as a
        // big-endian number.
        EXPECT_EQ(CdTextPackCrc(pack), (pack[16] << 8) | pack[17]);
    }
}

// libcdio frees a CD-TEXT it cannot read twice and aborts the process: the
// packs are checked first and an image whose CD-TEXT does not hold is
// refused; a well-formed block plays.
TEST_F(CdImageCheckTest, NrgCdTextIsCheckedBeforeLibcdioReadsIt) {
    const std::string good = kit::BuildCdText({"Album", "First song", "Second song"});
    // firstSize is the index of the first of the three size packs.
    const size_t packs = good.size() / 18;  // title packs, then the three size packs
    const size_t firstSize = packs - 3;
    // An edit of one byte of pack `index`, sealed again so that only the
    // rule under test breaks.
    auto edit = [&](size_t index, size_t at, int value) {
        std::string s = good;
        s[index * 18 + at] = static_cast<char>(value);
        kit::SealCdTextPack(&s, index);
        return s;
    };
    // A 300-byte title is longer than libcdio holds, so it is refused as "too long".
    std::string tooLong = kit::BuildCdText({"Album", std::string(300, 'x'), "Second"});
    std::string unended = edit(firstSize - 1, 15, 'x');  // the last title loses its NUL
    std::string badCrc = good;
    // One bit flipped in byte 4 without resealing, so only the CRC check fails.
    badCrc[4] ^= 0x20;
    std::string twoBlocks = good;
    for (size_t i = 0; i < packs; ++i) {  // a second language block, the same texts
        std::string pack = good.substr(i * 18, 18);
        // Setting 0x10 in byte 3 puts the copy in the second language block. The copy is resealed
        // as pack 0 of its own 18-byte string.
        pack[3] = static_cast<char>(pack[3] | 0x10);
        kit::SealCdTextPack(&pack, 0);
        twoBlocks += pack;
    }
    for (size_t i : {firstSize, packs + firstSize}) {  // both groups name both last numbers
        // The copied packs keep sequence numbers 0 to packs-1, so packs-1 is the value written.
        // Each edited size pack is then resealed.
        twoBlocks[(i + 1) * 18 + 4 + 9] = static_cast<char>(packs - 1);
        kit::SealCdTextPack(&twoBlocks, i + 1);
    }
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        const char* reason;  // null: it plays
    } cases[] = {
        {"18 zero bytes", {std::string(18, '\0')}, "unknown type"},
        {"18 bytes of 0xFF", {std::string(18, '\xFF')}, "unknown type"},
        {"a lone title pack", {kit::CdTextPack(0x80, 0, 0)}, "without its size information"},
        {"a lone size pack", {kit::CdTextPack(0x8F, 0, 0)}, "without its size information"},
        {"an empty chunk", {""}, "empty NRG CD-TEXT"},
        {"half a pack", {good.substr(0, 27)}, "odd size"},
        {"a damaged pack", {badCrc}, "fails its CRC"},
        {"a pack of type 0x7F", {edit(0, 0, 0x7F)}, "unknown type"},
        {"a sequence number skipped", {edit(1, 2, 5)}, "sequence numbers"},
        {"block 1 alone",
         {[&] {
             std::string s = good;
             for (size_t i = 0; i < packs; ++i) {
                 // Every pack is moved to block 1 and resealed. No block 0 comes before them, so
                 // the blocks are out of order.
                 s[i * 18 + 3] = static_cast<char>(s[i * 18 + 3] | 0x10);
                 kit::SealCdTextPack(&s, i);
             }
             return s;
         }()},
         "blocks out of order"},
        {"size packs out of order", {edit(firstSize, 1, 1)}, "size information out of order"},
        {"a title pack counted wrong", {edit(firstSize, 4 + 4, 1)}, "counts do not match"},
        {"the last sequence number wrong", {edit(firstSize + 1, 4 + 8, 0)}, "last sequence"},
        {"a title longer than libcdio holds", {tooLong}, "too long"},
        {"a title without its end", {unended}, "runs past its packs"},
        {"a repeat mark at the first track",
         {kit::BuildCdText({"Album", "\t", "x"})},
         "repeat mark"},
        {"two chunks", {good, good}, "two NRG CD-TEXT chunks"},
        {"a well-formed block", {good}, nullptr},
        {"two language blocks", {twoBlocks}, nullptr},
        {"a repeat mark at a later track", {kit::BuildCdText({"Album", "Song", "\t"})}, nullptr},
    };
    // The checked chunks are built into an NRG image of the two tracks. A refused image must also
    // fail the listing; an accepted one must play its 440 Hz first track.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = home.file("text.nrg");
        ASSERT_TRUE(kit::WriteBytes(path, kit::BuildNrgImage(kTracks, c.chunks)));
        const std::string why = Refusal(path);
        if (c.reason) {
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            std::vector<CdTrackRow> rows;
            EXPECT_FALSE(ListCdSource(path, &rows));
        } else {
            EXPECT_EQ(why, "");
            EXPECT_NEAR(PitchOfFirstTrack(path), 440.0, 3.0);
        }
    }
}

// libcdio sizes a track with no length (or "0") by dividing its file by a
// sector size that MODE2 tracks leave at 0; every track now gets its length.
TEST_F(CdImageCheckTest, TocTracksGetLengthsWithinTheirFiles) {
    // 23520 bytes is ten sectors of 2352 bytes.
    ASSERT_TRUE(kit::WriteBytes(home.file("a.bin"), std::string(23520, '\x11')));
    struct Case {
        const char* what;
        std::string sheet;
        int tracks;       // 0: refused
        int lastSectors;  // of the last track
        const char* reason;
    } cases[] = {
        {"MODE2 with no length", "CD_DA\nTRACK MODE2\nFILE \"a.bin\" 0\n", 1, 10, nullptr},
        {"on a CD_ROM", "CD_ROM\nTRACK MODE2\nFILE \"a.bin\" 0\n", 1, 10, nullptr},
        {"no header line", "TRACK MODE2\nFILE \"a.bin\" 0\n", 1, 10, nullptr},
        {"a DATAFILE", "CD_ROM\nTRACK MODE2\nDATAFILE \"a.bin\"\n", 1, 10, nullptr},
        {"a DATAFILE with an offset", "CD_ROM\nTRACK MODE2\nDATAFILE \"a.bin\" #4672\n", 1, 8,
         nullptr},
        {"a start of one sector", "CD_DA\nTRACK MODE2\nFILE \"a.bin\" 00:00:01\n", 1, 9, nullptr},
        {"a length of 0", "CD_DA\nTRACK MODE2\nFILE \"a.bin\" 0 0\n", 1, 10, nullptr},
        {"MODE2_FORM1", "TRACK MODE2_FORM1\nFILE \"a.bin\" 0\n", 1, 10, nullptr},
        {"MODE2_FORM2", "TRACK MODE2_FORM2\nFILE \"a.bin\" 0\n", 1, 11, nullptr},
        {"MODE2_FORM_MIX", "TRACK MODE2_FORM_MIX\nFILE \"a.bin\" 0\n", 1, 10, nullptr},
        {"MODE2_RAW", "TRACK MODE2_RAW\nFILE \"a.bin\" 0\n", 1, 11, nullptr},
        {"AUDIO with no length", "TRACK AUDIO\nFILE \"a.bin\" 0\n", 1, 10, nullptr},
        {"an AUDIO track before",
         "CD_DA\nTRACK AUDIO\nFILE \"a.bin\" 0 00:00:04\n"
         "TRACK MODE2\nFILE \"a.bin\" 00:00:04\n",
         2, 6, nullptr},
        {"an AUDIO track over the same data",
         "CD_DA\nTRACK AUDIO\nFILE \"a.bin\" 0\nTRACK MODE2\nFILE \"a.bin\" 0\n", 0, 0,
         "track 1 is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = home.file("mode2.toc");
        ASSERT_TRUE(kit::WriteBytes(path, c.sheet));
        CdDisc disc;
        std::string why;
        const bool opened = disc.Open(path, &why);
        if (c.tracks == 0) {
            EXPECT_FALSE(opened);
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        } else {
            ASSERT_TRUE(opened) << why;
            EXPECT_EQ(disc.LastTrack(), c.tracks);
            // StartLba one past the last track serves as that track's end. For example, "a start
            // of one sector" gives 10 - 1 = 9.
            EXPECT_EQ(disc.StartLba(c.tracks + 1) - disc.StartLba(c.tracks), c.lastSectors);
        }
        // Every sheet, opened or refused, must leave TMPDIR empty.
        EXPECT_EQ(TempFiles(), 0u);
    }
}

// An image whose track holds no sector or starts past its data used to play
// silence for as long as the player's default; it is refused with the reason.
TEST_F(CdImageCheckTest, TracksWithoutDataAreRefused) {
    const std::string emptyCue = kit::WriteCueImage(home.path(), "empty", {{75, 440.0}});
    // The BIN written with the sheet is replaced by a 0-byte file.
    ASSERT_TRUE(kit::WriteBytes(home.file("empty.bin"), ""));
    // The BIN cut to 50 sectors: track 2 would start at sector 75.
    const std::string shortCue = kit::WriteCueImage(home.path(), "short", kTracks, true, 50);
    // 300 sectors, four seconds at 75 sectors a second.
    ASSERT_TRUE(kit::WriteBytes(home.file("four.bin"), kit::CdAudioSectors({{300, 440.0}})));
    ASSERT_TRUE(kit::WriteBytes(home.file("none.bin"), ""));
    auto toc = [&](const std::string& name, const std::string& body) {
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a lambda that returns a value.
        EXPECT_TRUE(kit::WriteBytes(home.file(name), "CD_DA\nTRACK AUDIO\n" + body));
        return home.file(name);
    };
    struct Case {
        const char* what;
        std::string path;
        const char* reason;
    } cases[] = {
        {"a CUE sheet of a 0-byte BIN", emptyCue, "track 1 is empty"},
        {"a CUE track past the BIN", shortCue, "track 2 starts past its data"},
        {"a TOC start past its file", toc("start.toc", "FILE \"four.bin\" 10:00:00\n"),
         "past the end of four.bin"},
        {"a TOC start past its file with a length",
         toc("length.toc", "FILE \"four.bin\" 10:00:00 00:01:00\n"), "past the end of four.bin"},
        {"a TOC START past its data",
         toc("mark.toc", "FILE \"four.bin\" 0 00:02:00\nSTART 00:03:00\n"),
         "track 1 starts past its data"},
        {"a TOC START before its file", toc("early.toc", "START 00:01:00\nFILE \"four.bin\" 0\n"),
         "START before"},
        {"a TOC of a 0-byte file", toc("none.toc", "FILE \"none.bin\" 0\n"), "no whole sector"},
    };
    const std::string log = home.file("dbg.log");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string why = Refusal(c.path);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        // The debug log goes to a file only while the adapter opens the track. It must record "cd:
        // cannot open <path>: " followed by the same reason that Refusal gave.
        GlobalLog().Open(log.c_str(), false);
        EXPECT_FALSE(OpenSource<CdAudioSoundFile>(c.path + "/Track01.cda"));
        // Logging is switched off again before the file is read, so later cases start from a
        // closed log.
        GlobalLog().Open(DebugLog::OffMarker(), false);
        const std::string text = ReadWholeFile(log).value_or("");
        EXPECT_NE(text.find("cd: cannot open " + c.path + ": "), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(TempFiles(), 0u);
    }
    // START within the data: the track runs from there to the end of its data.
    CdDisc disc;
    std::string why;
    ASSERT_TRUE(
        disc.Open(toc("within.toc", "FILE \"four.bin\" 0 00:04:00\nSTART 00:01:00\n"), &why))
        << why;
    // START at 00:01:00 moves the track 75 sectors past the lead-in. Of the 4 s listed, 4 - 1 = 3
    // s, or 3000 ms, remain.
    EXPECT_EQ(disc.StartLba(1), kCdLeadIn + 75);
    EXPECT_EQ(disc.TrackLengthMs(1), 3000);
}

// A rewritten sheet that a killed process left is removed at start; one in
// use (changed within the minute), the user's files and folders of names
// like the old temporaries, and files that do not begin with the sheet's
// marker stay.
TEST_F(CdImageCheckTest, StaleTocSheetsAloneAreRemovedAtStart) {
    // ours and fresh begin with kTocTempMarker; unmarked does not. All three have temporary-style
    // names.
    const std::string ours = "/.disc.vorn-temp-Ab12Cd34Ef56.toc";
    const std::string fresh = "/.disc.vorn-temp-Zz12Cd34Ef56.toc";
    const std::string unmarked = "/.disc.vorn-temp-Yy12Cd34Ef56.toc";
    for (const std::string& name : {ours, fresh, unmarked})
        ASSERT_TRUE(kit::WriteBytes(
            m_tmp + name, (name == unmarked ? "" : kTocTempMarker) + std::string("TRACK AUDIO\n")));
    // Folders named like old temporaries, each holding a disc.toc that must survive.
    const std::vector<std::string> folders = {"/vorn-toc.Ab12Cd", "/vorn-toc.Albums",
                                              "/vorn-member.Music1"};
    for (const std::string& folder : folders) {
        ASSERT_TRUE(MakeFolders(m_tmp + folder));
        ASSERT_TRUE(kit::WriteBytes(m_tmp + folder + "/disc.toc", "TRACK AUDIO\n"));
    }
    // Access and change times both set one hour back. fresh is left out, so it still counts as
    // changed within the minute.
    const struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    for (const std::string& name : {ours, unmarked, folders[0], folders[1], folders[2]})
        ASSERT_EQ(utimensat(AT_FDCWD, (m_tmp + name).c_str(), old, 0), 0);
    // Exactly one file is removed: ours, the only one that is both marked and old.
    EXPECT_EQ(RemoveStaleTocSheets(), 1);
    EXPECT_FALSE(FileExists(m_tmp + ours));
    EXPECT_TRUE(FileExists(m_tmp + fresh));
    EXPECT_TRUE(FileExists(m_tmp + unmarked));
    for (const std::string& folder : folders) EXPECT_TRUE(FileExists(m_tmp + folder + "/disc.toc"));
    // Cleanup of what the removal left, so the tmp folder is empty again.
    for (const std::string& name : {fresh, unmarked}) unlink((m_tmp + name).c_str());
    for (const std::string& folder : folders) RemovePath(m_tmp + folder);
}

}  // namespace
}  // namespace vorn

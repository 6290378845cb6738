// SPDX-License-Identifier: MIT
#include "engine/sound_format_registry.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Gives each test a registry holding only the built-in entries, so probe results line up with the
// SoundFormatIndex values, and puts the process's own registry back afterwards.
class RegistryTest : public ::testing::Test {
protected:
    // The registry is process-wide: other tests of this program find theirs again.
    void SetUp() override {
        m_saved = SoundFormatRegistry();
        // Emptying first keeps entries left by other tests from standing ahead of the built-ins
        // and shifting the expected indexes.
        SoundFormatRegistry().clear();
        for (const auto& e : BuiltinFormatEntries()) AddSoundFormat(e);
    }
    // Whole-vector assignment restores the entries copied in SetUp, whatever a test added or
    // changed meanwhile.
    void TearDown() override { SoundFormatRegistry() = m_saved; }
    std::vector<SoundFormatEntry> m_saved;
    // Builds the name, NUL, path, NUL buffer the match functions read; with the default empty
    // path, only the name can match.
    static int Probe(const std::string& name, const std::string& path = {}) {
        return ProbeSoundFormat(MakeMatchNames(name, path).c_str());
    }
};

// Each case states the first index whose match should accept the name and path; several names
// begin with the type rather than end with it, like "zip.readme" and "m3u.list".
TEST_F(RegistryTest, FirstMatchingEntryInOrder) {
    struct Case {
        const char* name;
        const char* path;
        int index;
    } cases[] = {
        {"song.zip.mp3", "", kFormatArchive},
        {"zip.readme", "", kFormatArchive},
        {"a.ZIP", "", kFormatArchive},
        {"catalog.met", "", kFormatArchive},
        {"tune.xm", "", kFormatModule},
        {"mod.title", "", kFormatModule},
        {"songit", "", kFormatModule},  // no dot needed
        {"ab", "", -1},                 // two characters match nothing
        {"x.MDC", "", kFormatMdx},
        {"sonic.ssl", "", kFormatGym},
        {"a.spc", "", kFormatSpc},
        {"stream.mp3", "http://host/stream.mp3", kFormatMp3},
        {"HOOTsongs.XML", "", kFormatGameList},
        {"hoot.xml.bak", "", -1},
        {"m3u.list", "", kFormatPlayList},
        {"Track01.cda", "", kFormatCdTrack},
        {"disc.CUE", "", kFormatCdTrack},  // a whole image
        {"disc.nrg", "", kFormatCdTrack},
        {"cue", "", -1},
        {"x.ay", "", kFormatChipMusic},
        {"clip.mpeg", "", kFormatMedia},
        {"a.ogg", "", kFormatOgg},
        {"a.m4a", "", kFormatAacMp4},
        {"a.rcp", "", kFormatMidi},
        {"SONG.R36", "", kFormatMidi},
        {"b.midi", "", kFormatMidi},
        {"", "HTTP://radio:8000/", kFormatHttpStream},
        {"a.psf", "", kFormatPsf},
        {"notes.txt", "", -1},
    };
    // The name and path are streamed into the failure message, so a failing case can be told apart
    // from the rest.
    for (const auto& c : cases)
        EXPECT_EQ(Probe(c.name, c.path), c.index) << c.name << " " << c.path;
}

TEST_F(RegistryTest, QueriesAnswerZeroWithoutAValue) {
    EXPECT_EQ(QuerySoundFormat(kFormatArchive, kQueryAttributes), 0x10);
    EXPECT_EQ(QuerySoundFormat(kFormatArchive, kQueryListColour), 0xD08080);
    EXPECT_EQ(QuerySoundFormat(kFormatMp3, kQueryListColour), 0xF0F0F0);
    EXPECT_EQ(QuerySoundFormat(kFormatMp3, kQueryAttributes), 0);  // negative answer
    // The GYM entry has no query function, so the answer falls back to 0.
    EXPECT_EQ(QuerySoundFormat(kFormatGym, kQueryListColour), 0);  // no query
    EXPECT_EQ(QuerySoundFormat(-1, kQueryListColour), 0);
    // kFormatCount is one past the last of the sixteen indexes (0 to 15), so this checks the upper
    // bound.
    EXPECT_EQ(QuerySoundFormat(kFormatCount, kQueryListColour), 0);
    // Only the marker pointer is compared; nothing is called through it.
    EXPECT_EQ(SoundFormatRegistry()[kFormatArchive].create(), BrowseOnlySource());
}

}  // namespace
}  // namespace vorn

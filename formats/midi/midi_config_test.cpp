// SPDX-License-Identifier: MIT
#include "formats/midi/midi_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/kit/fifo.h"
#include "tests/kit/temp_home.h"

namespace vorn::midi {
namespace {

bool Mentions(const MidiConfig& c, const std::string& part) {
    for (const std::string& m : c.messages)
        if (m.find(part) != std::string::npos) return true;
    return false;
}

class MidiConfigTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(home.file(name)).parent_path());
        EXPECT_TRUE(kit::WriteBytes(home.file(name), text));
        return home.file(name);
    }
    kit::TempHome home;
};

TEST_F(MidiConfigTest, FindsSoundFontsThroughDirsAndSourcedFiles) {
    Write("fonts/a.sf2", "x");
    Write("more/b.sf2", "x");
    Write("c.sf2", "x");
    Write("fonts/b.sf2", "x");
    Write("conf/extra.cfg", "soundfont b.sf2 amp=80   # the later dir wins\n");
    const std::string cfg = Write("timidity.cfg",
                                  "# comment line\n"
                                  "\n"
                                  "dir ./fonts\n"
                                  "soundfont a.sf2 order=1\n"
                                  "dir " +
                                      home.file("more") +
                                      "\n"
                                      "source conf/extra.cfg\n"
                                      "soundfont c.sf2\n"
                                      "soundfont missing.sf2\n"
                                      "bank 0\n"
                                      "0 piano.pat\n"
                                      "bank 1\n"
                                      "soundfont\n");
    MidiConfig c;
    ASSERT_TRUE(ReadMidiConfig(cfg, home.path(), &c));
    const std::vector<std::string> fonts = {home.file("./fonts/a.sf2"), home.file("more/b.sf2"),
                                            home.file("c.sf2")};
    EXPECT_EQ(c.soundFonts, fonts);
    ASSERT_EQ(c.dirs.size(), 2u);
    EXPECT_EQ(c.dirs[0], home.file("./fonts"));
    EXPECT_TRUE(Mentions(c, "SoundFont not found: missing.sf2"));
    EXPECT_TRUE(Mentions(c, "\"soundfont\" without a name"));
    // Unknown kinds of line are told once each.
    int banks = 0;
    for (const std::string& m : c.messages) banks += m.find("\"bank\"") != std::string::npos;
    EXPECT_EQ(banks, 1);
    EXPECT_TRUE(Mentions(c, "\"0\" lines"));
}

TEST_F(MidiConfigTest, AFileThatSourcesItselfStops) {
    Write("x.sf2", "x");
    const std::string cfg = Write("timidity.cfg", "soundfont x.sf2\nsource timidity.cfg\n");
    MidiConfig c;
    ASSERT_TRUE(ReadMidiConfig(cfg, home.path(), &c));
    EXPECT_EQ(c.soundFonts.size(), 1u);
    EXPECT_TRUE(Mentions(c, "nests deeper"));
}

// A configuration that is a FIFO is not waited for, and the reason is said.
TEST_F(MidiConfigTest, AFifoIsNotWaitedFor) {
    const std::string cfg = home.file("timidity.cfg");
    ASSERT_TRUE(kit::MakeFifo(cfg));
    MidiConfig c;
    bool read = true;
    EXPECT_TRUE(
        kit::ReturnsWithoutAWriter(cfg, [&] { read = ReadMidiConfig(cfg, home.path(), &c); }));
    EXPECT_FALSE(read);
    EXPECT_TRUE(Mentions(c, "not a regular file"));
}

TEST_F(MidiConfigTest, MissingFileIsReported) {
    MidiConfig c;
    EXPECT_FALSE(ReadMidiConfig(home.file("timidity.cfg"), home.path(), &c));
    EXPECT_TRUE(c.soundFonts.empty());
}

}  // namespace
}  // namespace vorn::midi

// SPDX-License-Identifier: MIT
#include "gamemusic/psx/psf_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "gamemusic/psx/psx_machine.h"
#include "tests/kit/psf_builder.h"
#include "tests/kit/temp_home.h"

namespace vorn::psx {
namespace {

TEST(PsfTime, FormsOfLengthAndFade) {
    const struct {
        const char* text;
        int ms;
    } cases[] = {{"3", 3000},      {"2:30", 150000},  {"1:02:03", 3723000}, {"0:05.5", 5500},
                 {"12.25", 12250}, {"1:00,5", 60500}, {" 4 ", 4000},        {"", -1},
                 {"abc", -1},      {"1:2:3:4", -1},   {"1.2.3", -1},        {"99999999999", -1}};
    for (const auto& c : cases) EXPECT_EQ(ParsePsfTime(c.text), c.ms) << '"' << c.text << '"';
}

TEST(PsfTags, LinesKeysAndRepeats) {
    const char text[] =
        "  Title = Song One \ngame=Game\r\ncomment=a\ncomment=b\nnoequals\n=empty "
        "key\nlength=1:00\nfade=5";
    const auto tags = ParsePsfTags(text, sizeof text - 1);
    EXPECT_EQ(tags.at("title"), "Song One");
    EXPECT_EQ(tags.at("game"), "Game");
    EXPECT_EQ(tags.at("comment"), "a\nb");
    EXPECT_EQ(tags.count("noequals"), 0u);
    const PsfTags t = TagsFrom(tags);
    EXPECT_EQ(t.lengthMs, 60000);
    EXPECT_EQ(t.fadeMs, 5000);
    // No length: no fade either.
    EXPECT_EQ(TagsFrom(ParsePsfTags("fade=5", 6)).fadeMs, 0);
    EXPECT_EQ(TagsFrom(ParsePsfTags("fade=5", 6)).lengthMs, -1);
}

std::string Damage(std::string psf, size_t at, char value) {
    psf[at] = value;
    return psf;
}

TEST(PsfContainer, RefusesDamagedFiles) {
    const std::string good = kit::MakeTonePsf(0x1000, "1", "1");
    PsfContainer c;
    std::string error;
    ASSERT_TRUE(ParsePsf(reinterpret_cast<const uint8_t*>(good.data()), good.size(), &c, &error))
        << error;
    EXPECT_EQ(c.version, 1);
    EXPECT_EQ(c.tags.at("title"), "Square");
    ExeInfo exe;
    ASSERT_TRUE(ParseExe(c.program, &exe, &error));
    EXPECT_EQ(exe.pc, 0x80010000u);

    // A program of zeros that unpacks past 2 MB + header.
    std::string big(kMaxExeBytes + 4096, '\0');
    memcpy(big.data(), "PS-X EXE", 8);
    const std::string tooBig = kit::MakePsf(big, "");
    // An EXE whose text would end past RAM.
    std::string wide = kit::MakePsxExe(0x80010000, 0x801FF000, std::vector<uint8_t>(0x2000, 1));
    const std::string pastRam = kit::MakePsf(wide, "");
    const struct {
        const char* name;
        std::string bytes;
        bool parses;
    } cases[] = {
        {"truncated", good.substr(0, good.size() / 2), false},
        {"header only", good.substr(0, 12), false},
        {"crc mismatch", Damage(good, 20, static_cast<char>(good[20] ^ 0x40)), false},
        {"not a psf", Damage(good, 0, 'X'), false},
        {"unpacks past 2 MB", tooBig, false},
        {"text past RAM", pastRam, true},
    };
    for (const auto& k : cases) {
        PsfContainer out;
        std::string why;
        const bool parsed =
            ParsePsf(reinterpret_cast<const uint8_t*>(k.bytes.data()), k.bytes.size(), &out, &why);
        EXPECT_EQ(parsed, k.parses) << k.name;
        if (parsed) {
            EXPECT_FALSE(ParseExe(out.program, &exe, &why)) << k.name;
        }
        EXPECT_FALSE(why.empty()) << k.name;
    }
}

class PsfChain : public ::testing::Test {
protected:
    kit::TempHome home;
};

TEST_F(PsfChain, LibraryLoadsFirstAndGivesTheEntry) {
    home.write("driver.psflib", kit::MakePsf(kit::MakeToneDriverExe(0x0400), ""));
    const std::string mini = home.write(
        "song.minipsf",
        kit::MakePsf(kit::MakePitchPatchExe(0x0999), "_lib=driver.psflib\ntitle=Mini\nlength=2\n"));
    PsfImage image;
    std::string error;
    ASSERT_TRUE(ReadPsfImage(mini, &image, &error)) << error;
    EXPECT_EQ(image.tags.title, "Mini");
    EXPECT_EQ(image.tags.lengthMs, 2000);
    PsxMachine m;
    LoadPsfImage(image, m);
    EXPECT_EQ(m.Cpu().Pc(), 0x80010000u);  // the library's entry, not the patch's 0
    uint16_t pitch;
    memcpy(&pitch, m.Ram() + (kit::kToneDriverPitchAddr & 0x1FFFFF), 2);
    EXPECT_EQ(pitch, 0x0999);  // the file's own text lands over the library
}

TEST_F(PsfChain, RefusesBadLibraries) {
    const std::string exe = kit::MakePitchPatchExe(0x0100);
    home.write("self.psf", kit::MakePsf(exe, "_lib=self.psf\n"));
    home.write("a.psflib", kit::MakePsf(exe, "_lib=b.psflib\n"));
    home.write("b.psflib", kit::MakePsf(exe, "_lib=a.psflib\n"));
    home.write("missing.psf", kit::MakePsf(exe, "_lib=nothere.psflib\n"));
    home.write("escape.psf", kit::MakePsf(exe, "_lib=../../etc/passwd\n"));
    home.write("lib2escape.psf", kit::MakePsf(exe, "_lib2=/etc/passwd\n"));
    // A chain of ten libraries, one deeper than allowed.
    for (int i = 0; i < 10; ++i)
        home.write("deep" + std::to_string(i) + ".psf",
                   kit::MakePsf(exe, i < 9 ? "_lib=deep" + std::to_string(i + 1) + ".psf\n" : ""));
    for (const char* name :
         {"self.psf", "a.psflib", "missing.psf", "escape.psf", "lib2escape.psf", "deep0.psf"}) {
        PsfImage image;
        std::string error;
        EXPECT_FALSE(ReadPsfImage(home.file(name), &image, &error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    // Eight levels are fine.
    PsfImage image;
    std::string error;
    EXPECT_TRUE(ReadPsfImage(home.file("deep2.psf"), &image, &error)) << error;
}

// Libraries named many times over are read once each; too many files are
// refused with the reason.
TEST_F(PsfChain, EachLibraryIsReadOnceAndTheChainIsBounded) {
    const std::string exe = kit::MakePitchPatchExe(0x0100);
    auto names = [](const std::string& lib, int times) {
        std::string tags = "_lib=" + lib + "\n";
        for (int n = 2; n <= times; ++n) tags += "_lib" + std::to_string(n) + "=" + lib + "\n";
        return tags;
    };
    // Nine levels, each naming the next 99 times: 99^8 routes to the last.
    for (int i = 0; i < 9; ++i)
        home.write("fan" + std::to_string(i) + ".psf",
                   kit::MakePsf(exe, i < 8 ? names("fan" + std::to_string(i + 1) + ".psf", 99) +
                                                 "title=Fan\n"
                                           : ""));
    // One file naming 40 different libraries.
    std::string wide = "_lib=w0.psflib\n";
    for (int n = 0; n < 40; ++n) {
        home.write("w" + std::to_string(n) + ".psflib", kit::MakePsf(exe, ""));
        if (n) wide += "_lib" + std::to_string(n + 1) + "=w" + std::to_string(n) + ".psflib\n";
    }
    home.write("wide.psf", kit::MakePsf(exe, wide));

    PsfImage image;
    std::string error;
    ASSERT_TRUE(ReadPsfImage(home.file("fan0.psf"), &image, &error)) << error;
    EXPECT_EQ(image.programs.size(), 9u);
    EXPECT_EQ(image.tags.title, "Fan");
    EXPECT_FALSE(ReadPsfImage(home.file("wide.psf"), &image, &error));
    EXPECT_NE(error.find("more than 32 files"), std::string::npos) << error;
    EXPECT_TRUE(image.programs.empty());
}

// Names written on a case-blind system find their file.
TEST_F(PsfChain, LibraryNamesIgnoreCaseWhenTheExactNameIsMissing) {
    home.write("driver.psflib", kit::MakePsf(kit::MakeToneDriverExe(0x0400), ""));
    home.write("twice.psflib", kit::MakePsf(kit::MakeToneDriverExe(0x0400), ""));
    home.write("TWICE.PSFLIB", kit::MakePsf(kit::MakeToneDriverExe(0x0400), ""));
    const std::string exe = kit::MakePitchPatchExe(0x0999);
    const struct {
        const char* lib;
        bool opens;
    } cases[] = {{"DRIVER.PSFLIB", true},
                 {"Driver.PsfLib", true},
                 {"driver.psflib", true},
                 {"Twice.psflib", false},
                 {"DRIVER", false}};
    for (const auto& c : cases) {
        const std::string mini =
            home.write("song.minipsf", kit::MakePsf(exe, std::string("_lib=") + c.lib + "\n"));
        PsfImage image;
        std::string error;
        EXPECT_EQ(ReadPsfImage(mini, &image, &error), c.opens) << c.lib << ": " << error;
        if (c.opens) {
            PsxMachine m;
            LoadPsfImage(image, m);
            EXPECT_EQ(m.Cpu().Pc(), 0x80010000u) << c.lib;
        }
    }
}

}  // namespace
}  // namespace vorn::psx

// SPDX-License-Identifier: MIT
// Tracker modules built by the test kit, played through ModuleSoundFile.
#include "formats/module_sound_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/adapter_test_util.h"
#include "formats/module_damage.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/module_builder.h"
#include "tests/kit/signal.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

using formats::test::OpenSource;
using formats::test::Peak;
using formats::test::RenderFrames;
using kit::ModuleBuilder;
using kit::ModuleFormat;
using kit::TrackerCell;
using kit::TrackerEffect;
using kit::TrackerSample;

// Maps a format to the extension that names its test file and labels its trace; the trailing
// return covers a value outside the four enumerators, which the switch does not handle.
const char* Extension(ModuleFormat f) {
    switch (f) {
        case ModuleFormat::Mod:
            return ".mod";
        case ModuleFormat::S3m:
            return ".s3m";
        case ModuleFormat::Xm:
            return ".xm";
        case ModuleFormat::It:
            return ".it";
    }
    return "";
}

// Builds a cell that starts a note with instrument 1 unless told otherwise; every other field
// keeps TrackerCell's defaults.
TrackerCell Note(int note, int instrument = 1) {
    TrackerCell c;
    c.note = note;
    c.instrument = instrument;
    return c;
}

// Builds a cell that carries only an effect and its parameter, with no note, for jumps and breaks.
TrackerCell Command(TrackerEffect effect, int param) {
    TrackerCell c;
    c.effect = effect;
    c.param = param;
    return c;
}

// Each test writes its modules into a fresh temporary home; Write only records a failed write as a
// nonfatal failure and still returns the path, so the open that follows fails too.
class ModuleTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = home.file(name);
        EXPECT_TRUE(kit::WriteBytes(path, bytes));
        return path;
    }
    kit::TempHome home;
};

// One note in channel 0 plays at the rate its period or note and the
// sample's C-5 rate give, divided by the samples of one square cycle.
TEST_F(ModuleTest, NotesPlayAtThePitchThePeriodGives) {
    // A case starts the note either by period (MOD cases with note 0) or by note with period 0.
    // Example: S3M C-5 at a C-5 rate of 14080 with a 32-sample cycle gives 14080 / 32 = 440 Hz;
    // C-4 halves the rate to 7040, and a 16-sample cycle brings it back to 440.
    struct Case {
        ModuleFormat format;
        int note, period, c5speed, cycle;
        double hz;
    } cases[] = {
        // Amiga periods: 428 plays a sample at 8363 Hz.
        {ModuleFormat::Mod, 0, 254, 8363, 32, 8363.0 * 428 / 254 / 32},
        {ModuleFormat::Mod, 0, 428, 8363, 16, 8363.0 / 16},
        {ModuleFormat::Mod, kit::kNoteC5 + 12, 0, 8363, 32, 8363.0 * 2 / 32},
        {ModuleFormat::S3m, kit::kNoteC5, 0, 14080, 32, 440},
        {ModuleFormat::S3m, kit::kNoteC5 - 12, 0, 14080, 16, 440},
        {ModuleFormat::Xm, kit::kNoteC5, 0, 14080, 32, 440},
        {ModuleFormat::Xm, kit::kNoteC5 + 9, 0, 8363, 32, 8363 * std::pow(2.0, 0.75) / 32},
        {ModuleFormat::It, kit::kNoteC5, 0, 14080, 32, 440},
        {ModuleFormat::It, kit::kNoteC5 + 7, 0, 8000, 16, 8000 * std::pow(2.0, 7 / 12.0) / 16},
    };
    // Half a second is rendered; the song must not have ended, and the strongest frequency of
    // channel 0 at 44100 Hz must lie within 1% of the expected pitch. Example: period 254 gives
    // 8363 × 428 / 254 / 32 ≈ 440.4 Hz.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Extension(c.format)) + " note " + std::to_string(c.note) +
                     " period " + std::to_string(c.period));
        TrackerSample sample;
        sample.cycle = c.cycle;
        sample.c5speed = c.c5speed;
        TrackerCell cell = Note(c.note);
        cell.period = c.period;
        // Every case of one format writes the same file name, so each case overwrites the file of
        // the case before it.
        const std::string path = Write(
            std::string("pitch") + Extension(c.format),
            ModuleBuilder(c.format).Channels(4).Sample(sample).Pattern().Cell(0, 0, cell).Build());
        auto src = OpenSource<ModuleSoundFile>(path);
        ASSERT_TRUE(src);
        const auto out = RenderFrames(*src, 22050);
        EXPECT_FALSE(out.ended);
        EXPECT_NEAR(Peak(out.pcm, 0, 44100), c.hz, c.hz * 0.01);
    }
}

// Two channels panned hard apart by the pattern: each side hears one note.
TEST_F(ModuleTest, ChannelsPanAsWritten) {
    // MOD is built with 4 channels, XM and IT with 2; the left note goes in channel 0, the right
    // one an octave higher in channel 1.
    for (ModuleFormat format : {ModuleFormat::Xm, ModuleFormat::It, ModuleFormat::Mod}) {
        SCOPED_TRACE(Extension(format));
        TrackerSample sample;
        sample.c5speed = 14080;  // C-5 sounds at 440 Hz (MOD: 261.3 Hz)
        TrackerCell left = Note(kit::kNoteC5), right = Note(kit::kNoteC5 + 12);
        left.effect = right.effect = TrackerEffect::Panning;
        left.param = 0;
        right.param = 255;
        const std::string path = Write(std::string("pan") + Extension(format),
                                       ModuleBuilder(format)
                                           .Channels(format == ModuleFormat::Mod ? 4 : 2)
                                           .Sample(sample)
                                           .Pattern()
                                           .Cell(0, 0, left)
                                           .Cell(0, 1, right)
                                           .Build());
        auto src = OpenSource<ModuleSoundFile>(path);
        ASSERT_TRUE(src);
        const auto out = RenderFrames(*src, 22050);
        // MOD ignores the 14080 C-5 rate, so its C-5 plays the 32-sample cycle at 8363 Hz: 8363 /
        // 32 ≈ 261.3 Hz. The right side sits an octave up, at twice the base; its tolerance is 2%
        // of the base, which is 1% of its own pitch.
        const double base = format == ModuleFormat::Mod ? 8363.0 / 32 : 440.0;
        EXPECT_NEAR(Peak(out.pcm, 0, 44100), base, base * 0.01);
        EXPECT_NEAR(Peak(out.pcm, 1, 44100), 2 * base, base * 0.02);
        // Hard panning: the other note does not leak into a side.
        const std::vector<int16_t> tail(out.pcm.end() - 8192, out.pcm.end());
        const double l = kit::Rms(kit::Channel(tail, 0)), r = kit::Rms(kit::Channel(tail, 1));
        EXPECT_GT(l, 0.05);
        EXPECT_GT(r, 0.05);
        const auto leftOnly = kit::Channel(tail, 0);
        // The left side is a square of one frequency: its zero crossings come
        // at the base rate.
        int crossings = 0;
        // Each cycle of a square crosses zero twice, so crossings / 2 over the span in seconds
        // (values / 44100) is the frequency. The right side's octave leaking in would add
        // crossings and push the result toward twice the base.
        for (size_t i = 1; i < leftOnly.size(); ++i)
            crossings += (leftOnly[i - 1] < 0) != (leftOnly[i] < 0);
        EXPECT_NEAR(crossings / 2.0 / (leftOnly.size() / 44100.0), base, base * 0.03);
    }
}

// The length counts each order once; a jump back counts as the end.
TEST_F(ModuleTest, LengthFollowsRowsSpeedAndJumps) {
    // Each case gives the module and its expected length in whole milliseconds; Build is called
    // later, in the loop.
    struct Case {
        const char* name;
        ModuleBuilder module;
        int ms;
    };
    TrackerSample sample;
    // At speed 6 and 125 BPM a row lasts 0.12 s (the seek test relies on the same), so one 64-row
    // pattern is 64 × 120 = 7680 ms.
    const double row6 = ModuleBuilder::RowSeconds(6, 125);
    Case cases[] = {
        {"mod one pattern",
         ModuleBuilder(ModuleFormat::Mod).Sample(sample).Pattern().Cell(0, 0, Note(kit::kNoteC5)),
         int(std::lround(64 * row6 * 1000))},
        {"s3m speed 3, two orders",
         ModuleBuilder(ModuleFormat::S3m)
             .Speed(3)
             .Sample(sample)
             .Pattern()
             .Cell(0, 0, Note(kit::kNoteC5))
             .Pattern(),
         int(std::lround(128 * ModuleBuilder::RowSeconds(3, 125) * 1000))},
        {"xm 32 rows at 150 bpm",
         ModuleBuilder(ModuleFormat::Xm)
             .Rows(32)
             .Tempo(150)
             .Sample(sample)
             .Pattern()
             .Cell(0, 0, Note(kit::kNoteC5)),
         int(std::lround(32 * ModuleBuilder::RowSeconds(6, 150) * 1000))},
        {"it jump back from row 15",
         ModuleBuilder(ModuleFormat::It)
             .Rows(32)
             .Sample(sample)
             .Pattern()
             .Cell(0, 0, Note(kit::kNoteC5))
             .Cell(15, 1, Command(TrackerEffect::PositionJump, 0)),
         int(std::lround(16 * row6 * 1000))},
        {"xm loop over the second order",
         ModuleBuilder(ModuleFormat::Xm)
             .Rows(16)
             .Sample(sample)
             .Pattern()
             .Cell(0, 0, Note(kit::kNoteC5))
             .Pattern()
             .Cell(7, 0, Command(TrackerEffect::PositionJump, 1)),
         int(std::lround(24 * row6 * 1000))},
        {"it break into the next pattern's row 4",
         ModuleBuilder(ModuleFormat::It)
             .Rows(16)
             .Sample(sample)
             .Pattern()
             .Cell(3, 0, Command(TrackerEffect::PatternBreak, 4))
             .Pattern(),
         int(std::lround((4 + 12) * row6 * 1000))},
    };
    // All cases share one file name with no format extension, so each module must be recognised
    // from its bytes. The title is the builder's default, and 2 ms of slack absorbs the rounding.
    // Jump cases: a jump back at row 15 counts rows 0 to 15, so 16 rows; the XM loop plays 16 rows
    // and then 8 more before its jump returns to order 1; the break plays rows 0 to 3 and then
    // rows 4 to 15 of the next pattern.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("length.bin", c.module.Build());
        auto src = OpenSource<ModuleSoundFile>(path);
        ASSERT_TRUE(src);
        SoundInfo info{};
        ASSERT_TRUE(src->GetInfo(&info));
        EXPECT_EQ(info.size, kSoundInfoSize);
        EXPECT_STREQ(info.format, "modplug");
        EXPECT_STREQ(info.title, "test module");
        EXPECT_NEAR(info.lengthMs, c.ms, 2);
    }
}

// A song plays on past its length (it repeats; the play list moves on), and
// the clocks count what was rendered.
TEST_F(ModuleTest, PlaysOnPastTheLengthAndCountsTime) {
    // Speed 1 makes a row one tick; four rows give the asserted 80 ms, so a second of output
    // covers the song many times over.
    TrackerSample sample;
    const std::string path = Write("loop.xm", ModuleBuilder(ModuleFormat::Xm)
                                                  .Rows(4)
                                                  .Speed(1)
                                                  .Sample(sample)
                                                  .Pattern()
                                                  .Cell(0, 0, Note(kit::kNoteC5))
                                                  .Build());
    auto src = OpenSource<ModuleSoundFile>(path);
    ASSERT_TRUE(src);
    SoundInfo info{};
    src->GetInfo(&info);
    ASSERT_EQ(info.lengthMs, 80);
    // After one second the tail must still sound, and both clocks must read 1000 ms: the position
    // keeps counting on past the 80 ms length instead of starting over.
    const auto out = RenderFrames(*src, 44100);
    EXPECT_FALSE(out.ended);
    EXPECT_GT(kit::Rms(kit::Channel(std::vector<int16_t>(out.pcm.end() - 4096, out.pcm.end()), 0)),
              0.05);
    EXPECT_EQ(src->Control(kGetPosition, 0, 0), 1000);
    EXPECT_EQ(src->Control(kGetElapsed, 0, 0), 1000);
    // An odd byte count still gives whole frames and a silent tail.
    int16_t block[8];
    // Filling with 0x55 shows which bytes Render writes. Of 15 bytes, three whole 4-byte frames
    // fill bytes 0 to 11, the three left over are zeroed, and byte 15 lies past the asked count,
    // so it must keep its fill. Render still reports all 15 bytes.
    memset(block, 0x55, sizeof block);
    EXPECT_EQ(src->Render(block, 15), 15);
    const auto* bytes = reinterpret_cast<const uint8_t*>(block);
    EXPECT_EQ(bytes[12] | bytes[13] | bytes[14], 0);
    EXPECT_EQ(bytes[15], 0x55);
}

// One pattern at 0.12 s a row: 3000 / 120 = row 25. Seeking leaves the elapsed clock at 0, since
// it counts only rendered audio; 4410 frames then add 100 ms, giving 3100.
TEST_F(ModuleTest, SeekMovesThePlayerAndKeepsTheAskedTime) {
    TrackerSample sample;
    ModuleBuilder b(ModuleFormat::S3m);
    b.Sample(sample).Pattern().Cell(0, 0, Note(kit::kNoteC5));
    const std::string path = Write("seek.s3m", b.Build());
    auto src = OpenSource<ModuleSoundFile>(path);
    ASSERT_TRUE(src);
    // 0.12 s a row: 3000 ms is row 25.
    EXPECT_EQ(src->Control(kSeek, 3000, 0), 1);
    EXPECT_EQ(src->Control(kGetPosition, 0, 0), 3000);
    EXPECT_EQ(src->playState().row.load(), 25);
    EXPECT_EQ(src->Control(kGetElapsed, 0, 0), 0);
    RenderFrames(*src, 4410);
    EXPECT_EQ(src->Control(kGetPosition, 0, 0), 3100);
    // Past the end: the player stops at the end, the position shows the ask.
    EXPECT_EQ(src->Control(kSeek, 60000, 0), 1);
    EXPECT_EQ(src->Control(kGetPosition, 0, 0), 60000);
    EXPECT_EQ(src->Control(kSeek, -5, 0), 1);
    EXPECT_EQ(src->Control(kGetPosition, 0, 0), 0);
    EXPECT_EQ(src->playState().row.load(), 0);
    // Far beyond any song: the position does not wrap around.
    EXPECT_EQ(src->Control(kSeek, 2000000000, 0), 1);
    EXPECT_EQ(src->Control(kGetPosition, 0, 0), 2000000000);
}

// kCanOverlap answers 1 and kPause 0. GetFormat reports 44100 whatever rate the caller passes in.
// Once the module is closed it leaves the pattern view.
TEST_F(ModuleTest, ControlsFormatAndClose) {
    TrackerSample sample;
    const std::string path = Write("c.it", ModuleBuilder(ModuleFormat::It)
                                               .Sample(sample)
                                               .Pattern()
                                               .Cell(0, 0, Note(kit::kNoteC5))
                                               .Build());
    auto src = OpenSource<ModuleSoundFile>(path);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->Control(kCanOverlap, 0, 0), 1);
    EXPECT_EQ(src->Control(kUserCommand, 3, 0), 1);
    EXPECT_EQ(src->Control(kPause, 0, 0), 0);
    int rate = 48000, bits = 16, channels = 2;
    EXPECT_TRUE(src->GetFormat(rate, bits, channels));
    EXPECT_EQ(rate, 44100);
    EXPECT_TRUE(src->view().Attached());
    src->Close();
    src->Close();  // twice is harmless
    EXPECT_FALSE(src->view().Attached());
    // A closed source renders silence of the asked length, never stale memory.
    int16_t block[64];
    memset(block, 0x7F, sizeof block);
    EXPECT_EQ(src->Render(block, sizeof block), int(sizeof block));
    for (int16_t v : block) EXPECT_EQ(v, 0);
    // With no module open, a seek answers 0.
    EXPECT_EQ(src->Control(kSeek, 100, 0), 0);
}

// A zip member is named after the archive path and a '>' separator; "mod.tune" puts the format in
// front of the name instead of at the end. Both open the same XM and must play its C-5 near 440
// Hz.
TEST_F(ModuleTest, OpensZipMembersAndAmigaNames) {
    TrackerSample sample;
    sample.c5speed = 14080;
    const std::string bytes = ModuleBuilder(ModuleFormat::Xm)
                                  .Sample(sample)
                                  .Pattern()
                                  .Cell(0, 0, Note(kit::kNoteC5))
                                  .Build();
    const std::string zip = home.file("songs.zip");
    ASSERT_TRUE(kit::WriteZip(zip, {{"dir/tune.xm", bytes, true}}));
    const std::string amiga = Write("mod.tune", bytes);
    for (const std::string& path : {zip + ">dir/tune.xm", amiga}) {
        SCOPED_TRACE(path);
        auto src = OpenSource<ModuleSoundFile>(path);
        ASSERT_TRUE(src);
        EXPECT_NEAR(Peak(RenderFrames(*src, 22050).pcm, 0, 44100), 440, 5);
    }
}

// Damaged and hostile files are refused, or play with bounded work.
TEST_F(ModuleTest, BadInputIsRefusedOrPlaysBounded) {
    TrackerSample sample;
    // Each call builds the same small valid module, used as the source of the cut and altered
    // cases.
    auto good = [&](ModuleFormat f) {
        return ModuleBuilder(f)
            .Channels(4)
            .Sample(sample)
            .Pattern()
            .Cell(0, 0, Note(kit::kNoteC5))
            .Build();
    };
    std::string flipped = good(ModuleFormat::It);
    // Every 13th byte from offset 7 on has its bits flipped by 0x5A; the first seven bytes stay as
    // built.
    for (size_t i = 7; i < flipped.size(); i += 13)
        flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    // Only the first three cases must be refused. For every other case, being refused is accepted;
    // if it opens, it must report a length between 0 and one hour and survive rendering, a seek to
    // 500 ms and more rendering. "forever.mod" jumps back to its first order at row 0, so it loops
    // on itself at once.
    struct Case {
        const char* name;
        std::string bytes;
        bool mustRefuse;
    } cases[] = {
        {"empty.xm", "", true},
        {"noise.mod", std::string(3000, '\x33'), true},
        {"text.s3m", "this is not a module at all", true},
        {"half.xm", good(ModuleFormat::Xm).substr(0, 400), false},
        {"half.it", good(ModuleFormat::It).substr(0, 300), false},
        {"short.mod", good(ModuleFormat::Mod).substr(0, 1100), false},
        {"flipped.it", flipped, false},
        {"patterns.xm",
         ModuleBuilder(ModuleFormat::Xm).DeclaredPatterns(65535).Sample(sample).Build(), false},
        {"patterns.it",
         ModuleBuilder(ModuleFormat::It).DeclaredPatterns(65535).Sample(sample).Build(), false},
        {"sample.s3m",
         ModuleBuilder(ModuleFormat::S3m)
             .DeclaredSampleLength(0x7FFFFFF0)
             .Sample(sample)
             .Pattern()
             .Cell(0, 0, Note(kit::kNoteC5))
             .Build(),
         false},
        {"sample.xm",
         ModuleBuilder(ModuleFormat::Xm)
             .DeclaredSampleLength(0xFFFFFFF0)
             .Sample(sample)
             .Pattern()
             .Cell(0, 0, Note(kit::kNoteC5))
             .Build(),
         false},
        {"forever.mod",
         ModuleBuilder(ModuleFormat::Mod)
             .Sample(sample)
             .Pattern()
             .Cell(0, 0, Command(TrackerEffect::PositionJump, 0))
             .Build(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        auto src = OpenSource<ModuleSoundFile>(path);
        if (c.mustRefuse) {
            EXPECT_FALSE(src);
            continue;
        }
        if (!src) continue;
        SoundInfo info{};
        EXPECT_TRUE(src->GetInfo(&info));
        EXPECT_GE(info.lengthMs, 0);
        EXPECT_LT(info.lengthMs, 3600 * 1000);
        RenderFrames(*src, 44100, 4096);
        src->Control(kSeek, 500, 0);
        RenderFrames(*src, 4096);
    }
    // A missing file.
    EXPECT_FALSE(OpenSource<ModuleSoundFile>(home.file("absent.it")));
}

// An instrument of 0 bytes with 65535 samples whose headers are 0 bytes each
// would be walked 65535 x 65535 times in place: the walk moves on and ends at
// the file's end.
TEST(ModuleDamage, StalledHeadersEndAtTheFileEnd) {
    // The image is 144 bytes: the 17-character signature padded with zeros. The header size at
    // offset 60 counts from that offset, so 60 + 20 puts the first instrument at 80, with 64 bytes
    // left after it.
    std::string xm = "Extended Module: " + std::string(80 + 64 - 17, '\0');
    xm[60] = 20;                         // header size: the instruments start at 80
    xm[72] = xm[73] = '\xFF';            // 65535 instruments
    xm[80 + 27] = xm[80 + 28] = '\xFF';  // 65535 samples; both header sizes 0
    // The check must end at the end of the 144 bytes and call the image cut short.
    EXPECT_TRUE(ModuleImageTruncated(reinterpret_cast<const uint8_t*>(xm.data()), xm.size()));
}

// A module cut short plays what it holds and says so where the user looks;
// a whole one says nothing.
TEST_F(ModuleTest, CutShortModulesPlayAndAreReportedDamaged) {
    TrackerSample sample;
    // Each case must still open. Damaged ones set damaged() and send exactly one "damaged: <name>"
    // failure to the host; whole ones send none. The host is cleared before each case so that
    // failures from earlier cases do not count.
    sample.cycles = 400;
    auto whole = [&](ModuleFormat f) {
        ModuleBuilder b(f);
        b.Channels(4).Sample(sample).Pattern();
        // A note every 4 rows puts 16 notes in the 64-row pattern.
        for (int row = 0; row < 64; row += 4) b.Cell(row, 0, Note(kit::kNoteC5));
        return b.Build();
    };
    const std::string xm = whole(ModuleFormat::Xm), mod = whole(ModuleFormat::Mod);
    const struct {
        const char* name;
        std::string bytes;
        bool damaged;
    } cases[] = {
        {"whole.xm", xm, false},
        {"whole.mod", mod, false},
        {"whole.it", whole(ModuleFormat::It), false},
        {"whole.s3m", whole(ModuleFormat::S3m), false},
        {"cut.xm", xm.substr(0, xm.size() - 3000), true},
        {"header.xm", xm.substr(0, 340), true},
        {"cut.mod", mod.substr(0, mod.size() - 3000), true},
        {"patterns.xm",
         ModuleBuilder(ModuleFormat::Xm).DeclaredPatterns(200).Sample(sample).Build(), true},
    };
    kit::FakeHost host;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.Clear();
        auto src = OpenSource<ModuleSoundFile>(Write(c.name, c.bytes));
        ASSERT_TRUE(src);
        EXPECT_EQ(src->damaged(), c.damaged);
        EXPECT_EQ(host.Failures(), c.damaged
                                       ? std::vector<std::string>{std::string("damaged: ") + c.name}
                                       : std::vector<std::string>{});
        RenderFrames(*src, 4096);
    }
}

// ProbeModuleTitle answers true in every case, including a missing file. It writes only song names
// it recognises: the upper-case "a.MOD" shows that the extension match ignores case, while a RIFF
// text named ".it", an empty file and a missing file leave the buffer as it was.
TEST_F(ModuleTest, TitleProbeReadsTheSongName) {
    TrackerSample sample;
    auto build = [&](ModuleFormat f) {
        return ModuleBuilder(f).Title("Name Of Song").Sample(sample).Build();
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* title;  // null: the output stays as it was
    } cases[] = {
        {"a.xm", build(ModuleFormat::Xm), "Name Of Song"},
        {"a.s3m", build(ModuleFormat::S3m), "Name Of Song"},
        {"a.it", build(ModuleFormat::It), "Name Of Song"},
        {"a.MOD", build(ModuleFormat::Mod), "Name Of Song"},
        {"mod.song", build(ModuleFormat::Mod), nullptr},  // MOD titles only by the ".mod" name
        {"b.it", "RIFF and something else entirely", nullptr},
        {"empty.xm", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        char title[256];
        strcpy(title, "unchanged");
        EXPECT_TRUE(ProbeModuleTitle(path.c_str(), 0, title));
        EXPECT_STREQ(title, c.title ? c.title : "unchanged");
    }
    char title[256] = "unchanged";
    EXPECT_TRUE(ProbeModuleTitle(home.file("absent.xm").c_str(), 0, title));
    EXPECT_STREQ(title, "unchanged");
    // The song name ends at an end-of-file mark.
    std::string s3m = build(ModuleFormat::S3m);
    s3m[4] = '\x1A';
    EXPECT_EQ(ModuleHeaderTitle(reinterpret_cast<const uint8_t*>(s3m.data()), s3m.size(), "x.s3m"),
              "Name");
}

}  // namespace
}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "formats/mdx/mdx_sound_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/panel_draw.h"
#include "engine/sound_format_registry.h"
#include "formats/adapter_test_util.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/mdx_builder.h"
#include "tests/kit/signal.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

using formats::test::RenderFrames;
using kit::MdxTrack;
using kit::MdxVoice;

constexpr int kRate = 44100;
// One clock at the initial tempo (timer B 200): 56 x 1024 / 4 MHz.
constexpr double kClockSeconds = 56 * 1024 / 4e6;

MdxVoice Sine() {
    MdxVoice v;
    v.number = 1;
    return v;
}

std::vector<MdxTrack> Nine(std::vector<MdxTrack> tracks) {
    while (tracks.size() < 9) tracks.push_back(MdxTrack().End());
    return tracks;
}

// A4 for 96 clocks, then A5 for 96, no loop.
std::string TwoNoteBody() {
    return kit::MdxBody(Nine({MdxTrack().Voice(1).Volume(15).Note(54, 96).Note(66, 96).End()}),
                        {Sine()});
}

std::unique_ptr<MdxSoundFile> OpenBytes(const std::string& bytes, const std::string& folder = "") {
    auto src = std::make_unique<MdxSoundFile>();
    EXPECT_TRUE(src->Init(kRate, 16, 2));
    if (!src->OpenImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), folder))
        return nullptr;
    return src;
}

std::vector<double> Slice(const std::vector<int16_t>& pcm, double from, double to) {
    std::vector<double> left = kit::Channel(pcm, 0);
    const size_t a = size_t(from * kRate), b = std::min(left.size(), size_t(to * kRate));
    return {left.begin() + long(a), left.begin() + long(b)};
}

TEST(MdxSoundFile, PlaysItsNotesAtTheirPitchesForTheirLength) {
    auto src = OpenBytes(kit::BuildMdxFromBody("Two notes", "", TwoNoteBody()));
    ASSERT_TRUE(src);
    SoundInfo info{};
    ASSERT_TRUE(src->GetInfo(&info));
    EXPECT_STREQ(info.title, "Two notes");
    EXPECT_STREQ(info.format, "mxdrv2.06");
    // 193 clocks until the end command, plus the 2 s lead.
    EXPECT_EQ(info.lengthMs, int(193 * 56 * 1024 / 4000) + 2000);
    int rate = 0, bits = 0, channels = 0;
    EXPECT_TRUE(src->GetFormat(rate, bits, channels));
    EXPECT_EQ(rate, 44100);

    const double note = 96 * kClockSeconds;
    const auto r = RenderFrames(*src, int64_t(3 * note * kRate));
    EXPECT_FALSE(r.ended);
    // A4 and A5 on the X68000's 4 MHz OPM (key codes 0x48 and 0x58).
    EXPECT_NEAR(kit::PeakFrequency(Slice(r.pcm, 0.1, note - 0.1), kRate, 100, 4000), 440, 2.2);
    EXPECT_NEAR(kit::PeakFrequency(Slice(r.pcm, note + 0.1, 2 * note - 0.1), kRate, 100, 4000), 880,
                4.4);
    // Silent once both notes have been released.
    EXPECT_LT(kit::Rms(Slice(r.pcm, 2 * note + 0.3, 3 * note)), 1e-3);
    EXPECT_GT(kit::Rms(Slice(r.pcm, 0.1, note - 0.1)), 0.05);
}

TEST(MdxSoundFile, SeekAndPositionAgree) {
    auto src = OpenBytes(kit::BuildMdxFromBody("t", "", TwoNoteBody()));
    ASSERT_TRUE(src);
    EXPECT_EQ(src->Control(kGetPosition, 0, 0), 2000);
    for (int ms : {3000, 2500, 3900}) {
        EXPECT_EQ(src->Control(kSeek, ms, 0), 1);
        EXPECT_NEAR(src->Control(kGetPosition, 0, 0), ms, 15) << ms;
    }
    // Below the lead, a seek goes to the start.
    src->Control(kSeek, 1500, 0);
    EXPECT_EQ(src->Control(kGetPosition, 0, 0), 2000);
    // After a seek into the second note the song goes on with A5.
    src->Control(kSeek, 2000 + int(1000 * 96 * kClockSeconds) + 100, 0);
    const auto r = RenderFrames(*src, kRate / 2);
    EXPECT_NEAR(kit::PeakFrequency(kit::Channel(r.pcm, 0), kRate, 100, 4000), 880, 4.4);
}

TEST(MdxSoundFile, PdxNamedWithoutExtensionIsFoundAndPlays) {
    kit::TempHome home;
    std::vector<MdxTrack> tracks = Nine({});
    tracks[8] = MdxTrack().Volume(15).Note(0, 96).End();
    const std::string body = kit::MdxBody(tracks, {});
    ASSERT_TRUE(
        kit::WriteBytes(home.file("song.mdx"), kit::BuildMdxFromBody("pcm", "drums", body)));
    {
        // Without the bank the song still plays, silently.
        auto src = formats::test::OpenSource<MdxSoundFile>(home.file("song.mdx"));
        ASSERT_TRUE(src);
        EXPECT_FALSE(src->hasPdx());
        EXPECT_TRUE(kit::IsSilent(RenderFrames(*src, kRate / 2).pcm));
    }
    ASSERT_TRUE(
        kit::WriteBytes(home.file("drums.pdx"), kit::BuildPdx({kit::AdpcmTone(1000, 1.5)})));
    auto src = formats::test::OpenSource<MdxSoundFile>(home.file("song.mdx"));
    ASSERT_TRUE(src);
    EXPECT_TRUE(src->hasPdx());
    EXPECT_FALSE(src->pcm8());
    const auto r = RenderFrames(*src, kRate);
    EXPECT_NEAR(kit::PeakFrequency(kit::Channel(r.pcm, 0), kRate, 100, 4000), 1000, 10);
    EXPECT_GT(kit::Rms(kit::Channel(r.pcm, 0)), 0.02);
}

// Banks named on a case-blind system are found in another case; a bank still
// missing is said where the user looks.
TEST(MdxSoundFile, PdxFoundWithoutCaseOrReportedMissing) {
    std::vector<MdxTrack> tracks = Nine({});
    tracks[8] = MdxTrack().Volume(15).Note(0, 96).End();
    const std::string body = kit::MdxBody(tracks, {});
    const std::string bank = kit::BuildPdx({kit::AdpcmTone(1000, 1.5)});
    const struct {
        const char* named;
        std::vector<const char*> files;
        bool found;
    } cases[] = {
        {"DRUMS", {"drums.pdx"}, true},
        {"Drums.PDX", {"drums.pdx"}, true},
        {"drums", {"DRUMS.PDX"}, true},
        {"drums", {"Drums.pdx", "DRUMS.pdx"}, false},  // two candidates: neither
        {"bass", {"drums.pdx"}, false},
    };
    kit::FakeHost host;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        kit::TempHome home;
        for (const char* f : c.files) ASSERT_TRUE(kit::WriteBytes(home.file(f), bank));
        ASSERT_TRUE(
            kit::WriteBytes(home.file("song.mdx"), kit::BuildMdxFromBody("pcm", c.named, body)));
        host.Clear();
        auto src = formats::test::OpenSource<MdxSoundFile>(home.file("song.mdx"));
        ASSERT_TRUE(src);
        EXPECT_EQ(src->hasPdx(), c.found);
        EXPECT_EQ(host.Failures(),
                  c.found ? std::vector<std::string>{}
                          : std::vector<std::string>{std::string("missing bank: ") + c.named});
    }
}

TEST(MdxSoundFile, Pcm8SwitchFollowsTheFirstTrack) {
    kit::TempHome home;
    std::vector<MdxTrack> tracks(16, MdxTrack().End());
    tracks[0] = MdxTrack().Pcm8().End();
    tracks[10] = MdxTrack().Volume(15).Note(0, 96).End();
    ASSERT_TRUE(kit::WriteBytes(home.file("p8.mdx"),
                                kit::BuildMdxFromBody("p8", "bank.pdx", kit::MdxBody(tracks, {}))));
    ASSERT_TRUE(kit::WriteBytes(home.file("bank.pdx"), kit::BuildPdx({kit::AdpcmTone(700, 1.0)})));
    auto src = formats::test::OpenSource<MdxSoundFile>(home.file("p8.mdx"));
    ASSERT_TRUE(src);
    EXPECT_TRUE(src->pcm8());
    const auto r = RenderFrames(*src, kRate / 2);
    EXPECT_NEAR(kit::PeakFrequency(kit::Channel(r.pcm, 0), kRate, 100, 4000), 700, 10);
}

TEST(MdxSoundFile, PackedBodyPlaysLikeTheUnpackedOne) {
    const std::string body = TwoNoteBody();
    auto plain = OpenBytes(kit::BuildMdxFromBody("p", "", body));
    auto packed = OpenBytes(kit::BuildMdxFromBody("p", "", kit::LzxPack(body)));
    ASSERT_TRUE(plain);
    ASSERT_TRUE(packed);
    EXPECT_EQ(RenderFrames(*plain, kRate).pcm, RenderFrames(*packed, kRate).pcm);
    // A damaged packed body fails the load.
    std::string broken = kit::LzxPack(body);
    broken.resize(broken.size() - 3);
    EXPECT_FALSE(OpenBytes(kit::BuildMdxFromBody("p", "", broken)));
}

TEST(MdxSoundFile, MdcSongPlaysLikeItsMdx) {
    MdxVoice v = Sine();
    const std::string voice = v.Bytes().substr(1);
    // Voice 1, A4 (note 69) for 96 clocks, end.
    const std::string events = std::string("\xE0\x01\x81\x45\x60\xFE\x00\x00", 8);
    const std::string mdc = kit::BuildMdc({{0, events}}, {{1, voice}}, "", "");
    auto src = OpenBytes(mdc);
    ASSERT_TRUE(src);
    const auto r = RenderFrames(*src, kRate);
    EXPECT_NEAR(kit::PeakFrequency(kit::Channel(r.pcm, 0), kRate, 100, 4000), 440, 2.2);
}

TEST(MdxSoundFile, RefusesDamagedFiles) {
    const std::string body = TwoNoteBody();
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"24 bytes or less", std::string(24, 'a')},
        {"control character in the title", kit::BuildMdxFromBody("bad\x01title", "", body)},
        {"no 0x1A", "title\r\n" + std::string(40, 'x')},
        {"no NUL after the PDX name", "title\r\n\x1A" + std::string(40, 'x')},
        {"body too short", "title is long enough\r\n\x1A" + std::string(1, '\0') + "\x01"},
        {"MDC that does not convert", "MDC\x1A" + std::string(30, '\0')},
    };
    for (const Case& c : cases) EXPECT_FALSE(OpenBytes(c.bytes)) << c.what;
    // Escape sequences are title text.
    EXPECT_TRUE(OpenBytes(kit::BuildMdxFromBody("\x1B[31mred", "", body)));
}

TEST(MdxSoundFile, CloseTwiceAndRenderAfterClose) {
    auto src = OpenBytes(kit::BuildMdxFromBody("t", "", TwoNoteBody()));
    ASSERT_TRUE(src);
    src->Close();
    src->Close();
    std::vector<int16_t> buf(512, 7);
    EXPECT_EQ(src->Render(buf.data(), 1024), 1024);
    EXPECT_TRUE(kit::IsSilent(buf));
    EXPECT_EQ(src->Control(kSeek, 3000, 0), 0);
}

TEST(MdxSoundFile, TitleProbeAndRegistry) {
    kit::TempHome home;
    ASSERT_TRUE(kit::WriteBytes(home.file("a.MDX"),
                                kit::BuildMdxFromBody("Probe title", "", TwoNoteBody())));
    char title[256] = {};
    EXPECT_TRUE(ProbeMdxTitle(home.file("a.MDX").c_str(), 0, title));
    EXPECT_STREQ(title, "Probe title");
    const std::vector<SoundFormatEntry> entries = BuiltinFormatEntries();
    const std::string names = std::string("a.MDX") + '\0' + home.file("a.MDX") + '\0';
    EXPECT_TRUE(entries[kFormatMdx].match(names.c_str()));
    const std::string mdc = std::string("x.mdc") + '\0' + "/x.mdc" + '\0';
    EXPECT_TRUE(entries[kFormatMdx].match(mdc.c_str()));
}

TEST(MdxSoundFile, ViewShowsNotesNineFramesLate) {
    auto src = OpenBytes(kit::BuildMdxFromBody("t", "", TwoNoteBody()));
    ASSERT_TRUE(src);
    std::array<MdxViewRow, 16> rows;
    RenderFrames(*src, 2048);
    int firstNote = -1, strikes = 0;
    for (int frame = 0; frame < 12; ++frame) {
        ASSERT_TRUE(src->UpdateView(rows));
        if (rows[0].strike) ++strikes;
        if (rows[0].note >= 0 && firstNote < 0) firstNote = frame;
    }
    EXPECT_EQ(firstNote, 9);
    EXPECT_EQ(rows[0].note, 69);  // the A of 440 Hz, as the other key views number it
    EXPECT_EQ(KeyName(rows[0].note), "A-5");
    EXPECT_EQ(rows[0].instrument, 1);
    EXPECT_EQ(rows[0].pan, 0.0f);
    EXPECT_EQ(strikes, 1);
    EXPECT_EQ(rows[0].status.substr(0, 1), "$");
    EXPECT_EQ(rows[9].note, -1);
}

}  // namespace
}  // namespace vorn

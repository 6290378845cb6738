// SPDX-License-Identifier: MIT
#include "formats/midi/midi_sound_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "engine/io/debug_log.h"
#include "engine/sound_format_registry.h"
#include "engine/sound_list.h"
#include "engine/sound_list_offline.h"
#include "formats/adapter_test_util.h"
#include "formats/midi/midi_synth_glue.h"
#include "tests/kit/rcp_builder.h"
#include "tests/kit/signal.h"
#include "tests/kit/smf_builder.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

using formats::test::RenderFrames;

constexpr int kRate = 44100;
constexpr int kNoteFrames = kRate / 2;  // one note every 500 ms
const int kKeys[] = {69, 72, 76, 81};   // A4, C5, E5, A5

double Hz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// Four flute notes of 450 ms, one every 500 ms: two seconds.
kit::SmfBuilder Melody() {
    kit::SmfBuilder b(480);
    b.Meta(0, 3, "Flute Study").Tempo(0, 500000).Program(0, 0, 73);
    for (int i = 0; i < 4; ++i) b.Note(uint32_t(480 * i), 432, 0, kKeys[i], 110);
    return b;
}

// First frame louder than the noise floor, or -1.
long Onset(const std::vector<int16_t>& pcm) {
    for (size_t i = 0; i < pcm.size(); ++i)
        if (std::abs(pcm[i]) > 300) return long(i / 2);
    return -1;
}

// The strongest frequency near `expected` in frames [from, from + count).
double PitchAt(const std::vector<int16_t>& pcm, long from, long count, double expected) {
    if (from < 0 || size_t(from + count) * 2 > pcm.size()) return 0;
    std::vector<int16_t> part(pcm.begin() + 2 * from, pcm.begin() + 2 * (from + count));
    return kit::PeakFrequency(kit::Channel(part, 0), kRate, expected * 0.7, expected * 1.4);
}

class MidiSoundFileTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string p = home.file(name);
        EXPECT_TRUE(kit::WriteBytes(p, bytes));
        return p;
    }
    std::unique_ptr<MidiSoundFile> OpenFile(const std::string& path) {
        return formats::test::OpenSource<MidiSoundFile>(path);
    }
    // Starts the synthesis (unless Open did). Then renders until
    // the song is heard (the start runs on its own thread) and answers what
    // was heard, at most `frames`.
    static std::vector<int16_t> Start(MidiSoundFile& f, int64_t frames = 0) {
        int16_t block[512];
        EXPECT_EQ(f.Render(block, sizeof block), int(sizeof block));
        // Bounded in time, not in renders: a loaded machine may start the
        // synthesis late while silent renders come back at once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            auto r = RenderFrames(f, 256);
            if (r.ended) break;
            if (kit::IsSilent(r.pcm, 300))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!kit::IsSilent(r.pcm, 300)) {
                if (frames > 256) {
                    auto more = RenderFrames(f, frames - 256);
                    r.pcm.insert(r.pcm.end(), more.pcm.begin(), more.pcm.end());
                }
                return r.pcm;
            }
        }
        ADD_FAILURE() << "the song was never heard";
        return {};
    }
    std::string Log() {
        std::ifstream in(home.file("dbg.log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void SetUp() override { GlobalLog().Open(home.file("dbg.log").c_str(), false); }
    void TearDown() override { GlobalLog().Open(DebugLog::OffMarker(), false); }

    kit::TempHome home;
};

TEST_F(MidiSoundFileTest, PlaysItsNotesAtTheirPitchesForItsLength) {
    auto f = OpenFile(Write("melody.mid", Melody().Build()));
    ASSERT_TRUE(f);
    int rate = 0, bits = 0, channels = 0;
    ASSERT_TRUE(f->GetFormat(rate, bits, channels));
    EXPECT_EQ(rate, 44100);
    SoundInfo info{};
    ASSERT_TRUE(f->GetInfo(&info));
    EXPECT_STREQ(info.format, "timidity++");
    EXPECT_STREQ(info.title, "Flute Study");
    EXPECT_EQ(info.lengthMs, 1950);  // to the end of the last note

    formats::test::Rendered r;
    r.pcm = Start(*f, 1);
    const auto rest = RenderFrames(*f, 12 * kRate);
    EXPECT_TRUE(rest.ended);
    r.pcm.insert(r.pcm.end(), rest.pcm.begin(), rest.pcm.end());
    const long onset = Onset(r.pcm);
    ASSERT_GE(onset, 0);
    // Heard about as loud as the other sources of a play list: a single
    // velocity-110 flute peaks above an eighth of full scale (the
    // synthesiser's own default gain left it at a twentieth).
    int peak = 0;
    for (int16_t v : r.pcm) peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 32768 / 8);
    EXPECT_LT(peak, 32767);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const double want = Hz(kKeys[i]);
        EXPECT_NEAR(
            PitchAt(r.pcm, onset + i * kNoteFrames + kNoteFrames / 4, kNoteFrames / 4, want), want,
            want * 0.02);
    }
    // The song's two seconds and the fading of the last note, no more.
    const long frames = long(r.frames()) - onset;
    EXPECT_GT(frames, 2 * kRate - kRate / 10);
    EXPECT_LT(frames, 2 * kRate + 6 * kRate);
    EXPECT_GE(f->Control(kGetPosition, 0, 0), 1000 * frames / kRate);
    int16_t block[64];
    EXPECT_EQ(f->Render(block, sizeof block), 0);
}

// A dense arrangement (sixteen channels of loud six-note chords and drums)
// sums far past full scale in the synthesiser: the limiter keeps every
// sample inside without losing the level.
TEST_F(MidiSoundFileTest, DenseSongsAreLoudButNeverClipped) {
    kit::SmfBuilder b(480);
    b.Tempo(0, 500000);
    const int programs[] = {0, 19, 29, 48, 56, 61, 81, 30};
    for (int ch = 0; ch < 16; ++ch)
        if (ch != 9) b.Program(0, ch, programs[ch % 8]).Control(0, ch, 7, 127);
    for (uint32_t beat = 0; beat < 8; ++beat) {
        for (int ch = 0; ch < 16; ++ch) {
            if (ch == 9) continue;
            for (int k = 0; k < 6; ++k) b.Note(beat * 480, 470, ch, 36 + ch * 2 + k * 7, 127);
        }
        for (int drum : {35, 36, 38, 42, 49, 57}) b.Note(beat * 480, 120, 9, drum, 127);
    }
    auto f = OpenFile(Write("dense.mid", b.Build()));
    ASSERT_TRUE(f);
    std::vector<int16_t> pcm = Start(*f, 4 * kRate);
    ASSERT_EQ(pcm.size(), size_t(8 * kRate));
    EXPECT_EQ(kit::ClippedSamples(pcm), 0u);
    // Still as loud as the other sources of a list: RMS above a fifth of full scale.
    EXPECT_GT(kit::Rms(kit::Channel(pcm, 0)), 0.2);
}

// Loaded ahead of its join, a song's synthesis starts at once: the join
// from the song before has no gap.
TEST_F(MidiSoundFileTest, APreparedSongJoinsWithoutAGap) {
    SoundFormatEntry midi = BuiltinFormatEntries()[kFormatMidi];
    midi.create = CreateMidiSoundFile;
    AddSoundFormat(midi);
    kit::InstallSynthFormats();
    kit::SynthConfig tone;
    tone.frequency = 440;
    tone.lengthMs = 500;
    kit::SetSynth("/m/tone.syn", tone);
    const std::string song = Write("melody.mid", Melody().Build());
    SoundList list;
    list.Init(kRate, 16, 2);
    list.Add("/m/tone.syn", nullptr, kAddEnqueueOnly);
    list.Add(song, nullptr, kAddEnqueueOnly);
    list.PlayIndex(0);
    list.WaitIdle();
    std::vector<int16_t> block(2 * 4410);
    std::vector<int16_t> stream;
    list.Render(block.data(), int(block.size() * 2));
    ASSERT_TRUE(kit::WaitUntil([&] { return list.IsPreparedValid(); }));
    list.WaitIdle();
    while (stream.size() < size_t(2 * 2 * kRate)) {
        list.Render(block.data(), int(block.size() * 2));
        stream.insert(stream.end(), block.begin(), block.end());
    }
    list.WaitIdle();
    EXPECT_EQ(list.GetCurrentIndex(), 1);
    // From the end of the tone to the first note: a few milliseconds of
    // digital silence at most.
    const long toneEnd = kRate / 2 - 4410;
    long silent = 0, longest = 0;
    for (long i = toneEnd - 100; i < long(stream.size() / 2); ++i) {
        silent = std::abs(stream[size_t(2 * i)]) > 16 ? 0 : silent + 1;
        longest = std::max(longest, silent);
        if (i > toneEnd + kRate / 4) break;
    }
    EXPECT_LT(longest, kRate / 40);
    list.Close();
}

// One rule for where a song ends: in a play list it keeps the release tail
// its own render keeps, the list never ending it at the last note's end.
TEST_F(MidiSoundFileTest, AListKeepsTheReleaseTailOfItsOwnRender) {
    const std::string song = Write("melody.mid", Melody().Build());
    long own = 0;
    {
        auto f = OpenFile(song);
        ASSERT_TRUE(f);
        std::vector<int16_t> pcm = Start(*f, 1);
        const auto rest = RenderFrames(*f, 12 * kRate);
        ASSERT_TRUE(rest.ended);
        pcm.insert(pcm.end(), rest.pcm.begin(), rest.pcm.end());
        own = long(pcm.size() / 2) - Onset(pcm);
    }
    ASSERT_GT(own, 2 * kRate);  // 1950 ms of notes and their release

    SoundFormatEntry midi = BuiltinFormatEntries()[kFormatMidi];
    midi.create = CreateMidiSoundFile;
    AddSoundFormat(midi);
    kit::InstallSynthFormats();
    kit::SynthConfig tone;
    tone.frequency = 3000;
    tone.lengthMs = 500;
    kit::SetSynth("/m/next.syn", tone);
    SoundList list;
    list.Init(kRate, 16, 2);
    list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
    list.Add(song, nullptr, kAddEnqueueOnly);
    list.Add("/m/next.syn", nullptr, kAddEnqueueOnly);
    list.PlayIndex(0);
    list.WaitIdle();
    OfflineListRender render(list);
    std::vector<int16_t> pcm;
    std::vector<int16_t> block(2 * 1024);
    long switched = -1;
    while (pcm.size() < size_t(2 * 12 * kRate) && switched < 0) {
        const int got = render.Render(block.data(), 1024);
        if (got <= 0) break;
        pcm.insert(pcm.end(), block.begin(), block.begin() + 2 * got);
        if (list.GetCurrentIndex() == 1) switched = long(pcm.size() / 2);
    }
    list.Close();
    const long onset = Onset(pcm);
    ASSERT_GE(onset, 0);
    ASSERT_GT(switched, 0);
    EXPECT_GE(switched - onset, own - kRate / 20) << "the list cut the song short";
}

TEST_F(MidiSoundFileTest, SeekLandsOnTheRightNote) {
    auto f = OpenFile(Write("melody.mid", Melody().Build()));
    ASSERT_TRUE(f);
    Start(*f, kRate / 5);
    // Seeks land on note starts: a note struck before the target is not struck again.
    struct Step {
        int ms;
        int key;
    } steps[] = {{1000, 76}, {0, 69}, {1500, 81}, {500, 72}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.ms);
        ASSERT_EQ(f->Control(kSeek, s.ms, 0), 1);
        EXPECT_EQ(f->Control(kGetPosition, 0, 0), s.ms);
        // What the ring held before the seek drains first.
        ASSERT_FALSE(RenderFrames(*f, kRate / 5).ended);
        auto r = RenderFrames(*f, kRate / 8);
        ASSERT_FALSE(r.ended);
        const double want = Hz(s.key);
        EXPECT_NEAR(PitchAt(r.pcm, 0, long(r.frames()), want), want, want * 0.02);
    }
    // Far past the end: the counters land where asked.
    ASSERT_EQ(f->Control(kSeek, 30000, 0), 1);
    EXPECT_EQ(f->Control(kGetElapsed, 0, 0), 30000);
}

TEST_F(MidiSoundFileTest, ASecondSongTakesOverAndReleasingTheFirstLeavesIt) {
    auto first = OpenFile(Write("a.mid", Melody().Build()));
    auto second = OpenFile(Write("b.mid", Melody().Build()));
    ASSERT_TRUE(first && second);
    Start(*first, kRate / 4);
    Start(*second, kRate / 4);
    // The first song's synthesis is gone: its source reads the end.
    int16_t block[256];
    EXPECT_EQ(first->Render(block, sizeof block), 0);
    first->Close();
    first.reset();
    const auto r = RenderFrames(*second, kRate / 2);
    EXPECT_FALSE(r.ended);
    EXPECT_FALSE(kit::IsSilent(r.pcm));
}

// The threads of this process.
int ThreadCount() {
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator()));
}

// A song opened while another is heard starts later, at its first render; the
// thread that starts it is made at Open, never on the sound thread.
TEST_F(MidiSoundFileTest, ASongOpenedWhileAnotherIsHeardGetsItsStartThreadAtOpen) {
    auto first = OpenFile(Write("a.mid", Melody().Build()));
    ASSERT_TRUE(first);
    Start(*first, kRate / 4);
    const int before = ThreadCount();
    auto second = OpenFile(Write("b.mid", Melody().Build()));
    ASSERT_TRUE(second);
    EXPECT_EQ(ThreadCount(), before + 1) << "no start thread waits for the first render";
    EXPECT_FALSE(kit::IsSilent(Start(*second, kRate / 4)));
    // A song closed before its first render ends its waiting start thread.
    auto third = OpenFile(Write("c.mid", Melody().Build()));
    ASSERT_TRUE(third);
    third->Close();
    third.reset();
    const auto r = RenderFrames(*second, kRate / 4);
    EXPECT_FALSE(kit::IsSilent(r.pcm));
}

TEST_F(MidiSoundFileTest, PlaysArchiveMembersAndRecomposerFiles) {
    const std::string zip = home.file("songs.zip");
    ASSERT_TRUE(kit::WriteZip(zip, {{"dir/melody.mid", Melody().Build(), true}}));
    kit::RcpBuilder rcp;
    rcp.Title("Recomposer Song")
        .Track(0)
        .Command(0xEC, 0, 73, 0)
        .Note(69, 48, 40, 110)
        .Note(76, 48, 40, 110);
    const std::string rcpPath = Write("song.rcp", rcp.Build());
    struct Case {
        std::string path;
        const char* title;
        int lengthMs;
    } cases[] = {{zip + ">dir/melody.mid", "Flute Study", 1950},
                 {rcpPath, "Recomposer Song", 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto f = OpenFile(c.path);
        ASSERT_TRUE(f);
        SoundInfo info{};
        ASSERT_TRUE(f->GetInfo(&info));
        EXPECT_STREQ(info.title, c.title);
        EXPECT_EQ(info.lengthMs, c.lengthMs);
        Start(*f, kRate / 2);
    }
}

// A file that cannot play is refused before the synthesiser is set up: a
// list of such entries never loads the SoundFonts.
TEST_F(MidiSoundFileTest, RefusesFilesWithoutASongAndSaysWhy) {
    FreeMidiSoundFonts();
    MidiSoundFile keeper;  // a live source keeps a loaded configuration loaded
    const std::pair<const char*, std::string> cases[] = {
        {"text.mid", "no MIDI in here, only words"},
        {"empty.mid", ""},
        {"header.mid", std::string("MThd\0\0\0\6\0\1\0\1\1\xE0", 14)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(OpenFile(Write(name, bytes)));
    }
    EXPECT_FALSE(OpenFile(home.file("missing.mid")));
    const std::string log = Log();
    EXPECT_NE(log.find("text.mid: not a Standard MIDI File"), std::string::npos);
    EXPECT_NE(log.find("header.mid: the file holds no readable track"), std::string::npos);
    EXPECT_NE(log.find("cannot open " + home.file("missing.mid")), std::string::npos);
    EXPECT_EQ(log.find("loadcfg:"), std::string::npos);
    EXPECT_FALSE(MidiConfigLoaded());
    // A song that reads sets it up.
    EXPECT_TRUE(OpenFile(Write("melody.mid", Melody().Build())));
    EXPECT_TRUE(MidiConfigLoaded());
}

TEST_F(MidiSoundFileTest, ConfigurationNamesTheSoundFontAndFallsBackToTheDefault) {
    struct Case {
        const char* cfg;
        bool fallback;
    } cases[] = {
        {"dir /usr/share/sounds/sf2\nsoundfont TimGM6mb.sf2\nbank 0\n", false},
        {"soundfont /no/such/font.sf2\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cfg);
        GlobalLog().Open(home.file("dbg.log").c_str(), false);
        Write("timidity.cfg", c.cfg);
        auto f = OpenFile(Write("melody.mid", Melody().Build()));
        ASSERT_TRUE(f);
        Start(*f, kRate / 2);
        f.reset();  // the last source closes the synthesiser, so the next one reads its
                    // configuration
        const std::string log = Log();
        EXPECT_NE(log.find("loadcfg:" + home.file("timidity.cfg")), std::string::npos);
        EXPECT_EQ(log.find("using /usr/share/sounds/sf2/TimGM6mb.sf2") != std::string::npos,
                  c.fallback);
        EXPECT_EQ(log.find("SoundFont not found: /no/such/font.sf2") != std::string::npos,
                  c.fallback);
        EXPECT_EQ(log.find("\"bank\" lines are not used") != std::string::npos, !c.fallback);
    }
}

TEST_F(MidiSoundFileTest, SilentBeforeOpenAndSafeToCloseTwice) {
    MidiSoundFile f;
    ASSERT_TRUE(f.Init(44100, 16, 2));
    int16_t block[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(f.Render(block, sizeof block), int(sizeof block));
    EXPECT_TRUE(kit::IsSilent(std::vector<int16_t>(block, block + 8)));
    EXPECT_EQ(f.Control(kCanOverlap, 0, 0), 0);
    f.Close();
    f.Close();
}

}  // namespace
}  // namespace vorn

// SPDX-License-Identifier: MIT
// The Control answers every source shares, checked over one source of each
// kind built from the test kit: the play clock (position and elapsed time
// advance with the rendered sound, and a seek moves them as the source says),
// the redraw answer, the overlap answer and the answer to an unknown code.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/sound_format_registry.h"
#include "gamemusic/arcade/arcade_driver.h"
#include "gamemusic/arcade/rom_block.h"
#include "shell/registry/register_formats.h"
#include "tests/kit/aac_builder.h"
#include "tests/kit/chip_builders.h"
#include "tests/kit/cue_builder.h"
#include "tests/kit/gym_builder.h"
#include "tests/kit/http_test_server.h"
#include "tests/kit/mdx_builder.h"
#include "tests/kit/media_builder.h"
#include "tests/kit/module_builder.h"
#include "tests/kit/mp3_builder.h"
#include "tests/kit/ogg_builder.h"
#include "tests/kit/psf_builder.h"
#include "tests/kit/smf_builder.h"
#include "tests/kit/spc_builder.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/wav.h"

namespace vorn {
namespace {

constexpr int kSeekMs = 3000;

// What a seek to kSeekMs does to the clock.
enum class Seek {
    kNone,      // nothing moves
    kPosition,  // the position lands on the target; the elapsed time keeps counting
    kOnRender,  // the same, once the next render has taken the seek
    kBoth,      // position and elapsed time both restart at the target
    kUnderWay,  // the sound moves later; the clock stays as it is for now
};

struct Fixture {
    kit::TempHome home;
    kit::HttpTestServer server;
};

struct Row {
    const char* name;
    // A source of this kind, initialised for 44100 Hz stereo and opened on
    // a kit-built song (null when that failed).
    std::function<std::unique_ptr<XSoundFile>(Fixture&)> open;
    int overlap;     // the kCanOverlap answer
    Seek seek;       // what a seek does
    int seekAnswer;  // what the seek answers
    int slackMs;     // a clock that counts in coarser steps than output frames
};

std::unique_ptr<XSoundFile> FromRegistry(int format, const std::string& path) {
    static const int registered = RegisterSoundFormats();
    (void)registered;
    const SoundFormatCreate create = SoundFormatRegistry()[static_cast<size_t>(format)].create;
    if (!create) return nullptr;
    std::unique_ptr<XSoundFile> f(create());
    if (!f || !f->Init(44100, 16, 2)) return nullptr;
    if (!f->Open(path.c_str())) {
        f->Close();
        return nullptr;
    }
    return f;
}

std::unique_ptr<XSoundFile> FromFile(int format, Fixture& x, const std::string& name,
                                     const std::string& bytes) {
    const std::string path = x.home.file(name);
    if (!kit::WriteBytes(path, bytes)) return nullptr;
    return FromRegistry(format, path);
}

// A board driver with an empty program, started as the game list starts it.
std::unique_ptr<XSoundFile> Board(XSoundFile* (*create)()) {
    std::unique_ptr<XSoundFile> d(create());
    if (!d || !d->Init(44100, 16, 2)) return nullptr;
    d->Control(kRomBegin, kRomSample, 0x1000);
    d->Control(kRomEnd, 0, 0);
    return d;
}

std::string Mp3(double seconds) {
    kit::Mp3Spec s;
    s.seconds = seconds;
    return kit::MakeMp3(s);
}

std::string Module() {
    kit::ModuleBuilder m(kit::ModuleFormat::Xm);
    kit::TrackerCell c;
    c.note = kit::kNoteC5;
    c.instrument = 1;
    m.Title("clock").Channels(2).Rows(64).Sample(kit::TrackerSample{}).Pattern();
    for (int row = 0; row < 64; row += 8) m.Cell(row, 0, c);
    return m.Build();  // 64 rows of 0.12 s
}

std::string Midi() {
    kit::SmfBuilder b(480);
    b.Tempo(0, 500000).Program(0, 0, 73);
    for (int i = 0; i < 16; ++i) b.Note(uint32_t(480 * i), 432, 0, 69 + i % 4, 110);
    return b.Build();  // 16 notes, one every 500 ms
}

std::string Mdx() {
    kit::MdxVoice v;
    v.number = 1;
    std::vector<kit::MdxTrack> tracks{
        kit::MdxTrack().Voice(1).Volume(15).Note(54, 192).Note(66, 192).End()};
    while (tracks.size() < 9) tracks.push_back(kit::MdxTrack().End());
    return kit::BuildMdxFromBody("clock", "", kit::MdxBody(tracks, {v}));
}

const Row kRows[] = {
    {"mp3", [](Fixture& x) { return FromFile(kFormatMp3, x, "s.mp3", Mp3(5)); }, 1, Seek::kPosition,
     1, 0},
    {"ogg",
     [](Fixture& x) {
         kit::OggSpec s;
         s.seconds = 5;
         return FromFile(kFormatOgg, x, "s.ogg", kit::MakeOgg(s));
     },
     1, Seek::kNone, 0, 0},
    {"aac",
     [](Fixture& x) {
         const std::string path = x.home.file("s.m4a");
         kit::AacTrack t;
         t.seconds = 5;
         return kit::MakeAacFile(path, {t}, "mp4") ? FromRegistry(kFormatAacMp4, path) : nullptr;
     },
     1, Seek::kOnRender, 1, 0},
    {"media",
     [](Fixture& x) {
         const std::string path = x.home.file("s.wav");
         kit::MediaSpec s;
         s.seconds = 5;  // sound only
         return kit::MakeMediaFile(path, s) ? FromRegistry(kFormatMedia, path) : nullptr;
     },
     0, Seek::kPosition, 0, 0},
    {"module", [](Fixture& x) { return FromFile(kFormatModule, x, "s.xm", Module()); }, 1,
     Seek::kPosition, 1, 0},
    {"cd",
     [](Fixture& x) {
         const std::string cue = kit::WriteCueImage(x.home.path(), "disc", {{375, 440.0}});
         return cue.empty() ? nullptr : FromRegistry(kFormatCdTrack, cue + "/Track01.cda");
     },
     0, Seek::kBoth, 0, 0},
    {"midi", [](Fixture& x) { return FromFile(kFormatMidi, x, "s.mid", Midi()); }, 0, Seek::kBoth,
     1, 0},
    {"stream",
     [](Fixture& x) {
         x.server.Serve("/live",
                        kit::HttpScript().Send("ICY 200 OK\r\nicy-br:128\r\n\r\n" + Mp3(5)));
         return FromRegistry(kFormatHttpStream, x.server.Url("/live"));
     },
     1, Seek::kNone, 0, 0},
    {"mdx", [](Fixture& x) { return FromFile(kFormatMdx, x, "s.mdx", Mdx()); }, 0, Seek::kBoth, 1,
     15},
    {"gym",
     [](Fixture& x) {
         return FromFile(kFormatGym, x, "s.gym",
                         kit::GymBuilder().PsgTone(0, 440).Frames(300).End().Build());
     },
     0, Seek::kNone, 0, 17},
    {"spc", [](Fixture& x) { return FromFile(kFormatSpc, x, "s.spc", kit::MakeToneSpc()); }, 0,
     Seek::kNone, 0, 0},
    {"chip music",
     [](Fixture& x) { return FromFile(kFormatChipMusic, x, "s.nsf", kit::MakeSquareNsf({0x100})); },
     0, Seek::kNone, 0, 0},
    {"psf",
     [](Fixture& x) {
         return FromFile(kFormatPsf, x, "s.psf", kit::MakeTonePsf(0x1000, "10", "0"));
     },
     0, Seek::kUnderWay, 1, 0},
    {"neogeo board", [](Fixture&) { return Board(CreateNeoGeoDriver); }, 0, Seek::kNone, 0, 0},
    {"qsound board", [](Fixture&) { return Board(CreateQSoundDriver); }, 0, Seek::kNone, 0, 0},
    {"konami gx board", [](Fixture&) { return Board(CreateKonamiGxDriver); }, 0, Seek::kNone, 0, 0},
};

struct Clock {
    int position, elapsed;
};
Clock Read(XSoundFile& f) { return {f.Control(kGetPosition, 0, 0), f.Control(kGetElapsed, 0, 0)}; }

void Render(XSoundFile& f, int frames) {
    std::vector<int16_t> block(2 * 1024);
    for (int done = 0; done < frames; done += 1024) {
        const int n = std::min(1024, frames - done);
        ASSERT_EQ(f.Render(block.data(), 4 * n), 4 * n);
    }
}

// Renders until the clock runs (sources that start their sound on a thread
// of their own count nothing before), then on until `frames` have passed
// since: the start-up codes of a board are behind it by then.
void Prime(XSoundFile& f, int frames) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Read(f).elapsed == 0 && std::chrono::steady_clock::now() < until) {
        Render(f, 256);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(Read(f).elapsed, 0) << "the clock never started";
    Render(f, frames);
}

int Ms(int frames, int rate) { return (frames * 1000 + rate / 2) / rate; }

TEST(CommonControlTest, EverySourceAnswersTheSharedCodesAlike) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        Fixture x;
        std::unique_ptr<XSoundFile> f = row.open(x);
        ASSERT_TRUE(f) << "could not open the kit's song";
        int rate = 44100, bits = 16, channels = 2;
        f->GetFormat(rate, bits, channels);

        EXPECT_EQ(f->Control(kRedraw, 0, 0), 0);
        EXPECT_EQ(f->Control(kCanOverlap, 0, 0), row.overlap);
        EXPECT_EQ(f->Control(0x7FFF, 1, 2), 0);  // no source knows this code

        Prime(*f, rate);
        // Half a second more moves both counters by half a second.
        const int half = rate / 2;
        const int step = Ms(half, rate);
        const int tolerance = 1 + row.slackMs;
        const Clock before = Read(*f);
        Render(*f, half);
        const Clock played = Read(*f);
        EXPECT_NEAR(played.position - before.position, step, tolerance);
        EXPECT_NEAR(played.elapsed - before.elapsed, step, tolerance);

        EXPECT_EQ(f->Control(kSeek, kSeekMs, 0), row.seekAnswer);
        const Clock sought = Read(*f);
        switch (row.seek) {
            case Seek::kNone:
            case Seek::kOnRender:
            case Seek::kUnderWay:
                EXPECT_EQ(sought.position, played.position);
                EXPECT_EQ(sought.elapsed, played.elapsed);
                break;
            case Seek::kPosition:
                EXPECT_NEAR(sought.position, kSeekMs, tolerance);
                EXPECT_EQ(sought.elapsed, played.elapsed);
                break;
            case Seek::kBoth:
                EXPECT_NEAR(sought.position, kSeekMs, tolerance);
                EXPECT_NEAR(sought.elapsed, kSeekMs, tolerance);
                break;
        }
        // After the seek the clock runs on from where the seek put it (a
        // seek under way moves it later, with the sound).
        if (row.seek != Seek::kUnderWay) {
            Render(*f, half);
            const Clock after = Read(*f);
            const int from = row.seek == Seek::kOnRender ? kSeekMs : sought.position;
            EXPECT_NEAR(after.position - from, step, tolerance);
            EXPECT_NEAR(after.elapsed - sought.elapsed, step, tolerance);
        }
        f->Close();
    }
}

}  // namespace
}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "formats/midi/midi_song.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/kit/smf_builder.h"

namespace vorn::midi {
namespace {

std::optional<MidiSong> Read(const std::string& bytes, std::string* error = nullptr) {
    return ReadSmf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error);
}

// The builder's note list in the reader's terms.
std::vector<MidiNote> Expected(const kit::SmfBuilder& b, const MidiSong& song) {
    std::vector<MidiNote> out;
    for (const kit::SmfNote& n : b.Notes()) {
        MidiNote m;
        m.tick = n.tick;
        m.lengthTicks = n.length;
        m.startMs = song.tempo.TickToUs(n.tick) / 1000;
        m.channel = n.channel;
        m.key = n.key;
        m.velocity = n.velocity;
        out.push_back(m);
    }
    std::stable_sort(out.begin(), out.end(), [](const MidiNote& x, const MidiNote& y) {
        if (x.tick != y.tick) return x.tick < y.tick;
        if (x.channel != y.channel) return x.channel < y.channel;
        return x.key < y.key;
    });
    return out;
}

bool HasWarning(const MidiSong& s, const std::string& part) {
    for (const std::string& w : s.warnings)
        if (w.find(part) != std::string::npos) return true;
    return false;
}

TEST(MidiSmfReader, NotesTitleTempoAndLengthSurviveTheCleanCopy) {
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "running status" : "explicit status");
        kit::SmfBuilder b(96);
        b.RunningStatus(running);
        b.Meta(0, 3, "").Meta(0, 3, "Song Title").Tempo(0, 500000).Tempo(192, 250000);
        b.NewTrack().Program(0, 0, 73);
        b.Note(0, 96, 0, 69)
            .Note(96, 96, 0, 72, 90, true)
            .Note(192, 96, 0, 76)
            .Note(288, 48, 0, 81, 64, true);
        b.NewTrack().Note(0, 384, 9, 36, 127).Control(10, 9, 7, 80).PitchBend(20, 9, 12000);
        b.EndAt(400);
        auto song = Read(b.Build());
        ASSERT_TRUE(song);
        EXPECT_EQ(song->title, "Song Title");
        // Two quarters at 120 beats a minute, then 208 ticks at 240.
        EXPECT_EQ(song->endTick, 400u);
        EXPECT_EQ(song->lengthMs, 1000 + 208 * 250 / 96);
        EXPECT_TRUE(song->warnings.empty());
        EXPECT_EQ(ListMidiNotes(*song), Expected(b, *song));
        // The clean copy reads back to the same song.
        auto again = Read(song->smf);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->smf, song->smf);
        EXPECT_EQ(again->lengthMs, song->lengthMs);
    }
}

// Title texts carry no encoding: each is read in the likeliest one.
TEST(MidiSmfReader, TitlesInLegacyEncodingsBecomeUtf8) {
    struct Case {
        std::string stored, title;
    } cases[] = {
        {"F\xFCr Elise", "Für Elise"},                               // Latin-1
        {"\x83\x65\x83\x58\x83\x67", "テスト"},                      // CP932
        {"F\xC3\xBCr Elise", "Für Elise"},                           // UTF-8
        {"\xB1\xB1\xBE\xA9\xBB\xB6\xD3\xAD\xC4\xE3", "北京欢迎你"},  // GBK
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        kit::SmfBuilder b(96);
        b.Meta(0, 3, c.stored);
        b.NewTrack().Note(0, 96, 0, 69);
        b.EndAt(96);
        auto song = Read(b.Build());
        ASSERT_TRUE(song);
        EXPECT_EQ(song->title, c.title);
    }
}

TEST(MidiSmfReader, TempoMapConvertsBothWays) {
    TempoMap map(480, {{960, 1000000}, {0, 500000}, {1920, 0}});
    EXPECT_EQ(map.TickToUs(480), 500000);
    EXPECT_EQ(map.TickToUs(960), 1000000);
    EXPECT_EQ(map.TickToUs(1440), 2000000);
    EXPECT_EQ(map.TickToUs(1920), 3000000);  // the tempo of 0 is skipped
    EXPECT_EQ(map.UsToTick(0), 0u);
    EXPECT_EQ(map.UsToTick(750000), 720u);
    EXPECT_EQ(map.UsToTick(1500000), 1200u);
    EXPECT_EQ(map.UsToTick(30000000), 960u + 29 * 480);
}

TEST(MidiSmfReader, DamagedFilesPlayWhatIsSoundAndSayWhy) {
    kit::SmfBuilder good(96);
    good.Tempo(0, 500000).Note(0, 96, 0, 60).Note(96, 96, 0, 62).Note(192, 96, 0, 64);
    const std::string bytes = good.Build();

    struct Case {
        const char* name;
        std::string bytes;
        const char* warning;
        size_t notes;  // notes that survive
    };
    std::string longLength = bytes;
    longLength[21] = char(0x7F);  // the track's length reaches far past the end
    kit::SmfBuilder running(96);
    running.Raw(0, std::string("\x3C\x40", 2)).Note(0, 96, 0, 60);
    kit::SmfBuilder zeroTempo(96);
    zeroTempo.Tempo(0, 0).Note(0, 96, 0, 60).EndAt(192);
    const Case cases[] = {
        {"cut inside the last note", bytes.substr(0, bytes.size() - 9), "truncated", 2},
        {"track length past the end", longLength, "past the end", 3},
        {"running status at the start", running.Build(), "running status", 0},
        {"tempo of 0", zeroTempo.Build(), "tempo of 0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto song = Read(c.bytes);
        ASSERT_TRUE(song);
        EXPECT_TRUE(HasWarning(*song, c.warning));
        EXPECT_EQ(ListMidiNotes(*song).size(), c.notes);
    }
    auto zero = Read(zeroTempo.Build());
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->lengthMs, 1000);  // 192 ticks at the default tempo
}

TEST(MidiSmfReader, RefusesWhatHoldsNoSong) {
    const std::string header = std::string("MThd\0\0\0\6\0\1\0\1\1\xE0", 14);
    std::string division0 = kit::SmfBuilder(96).Note(0, 10, 0, 60).Build();
    division0[12] = division0[13] = 0;
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"text", "this is not a MIDI file at all"},
        {"header only", header},
        {"header length past the end", std::string("MThd\0\0\1\0\0\1\0\1\1\xE0", 14)},
        {"division 0", division0},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(Read(bytes, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(MidiSmfReader, AMillionEventsStayBounded) {
    const std::string bytes = kit::MakeManyNoteSmf(1000000);
    auto song = Read(bytes);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->events, 1000000u);
    EXPECT_EQ(song->endTick, 999999u);
    EXPECT_LT(song->smf.size(), 2 * bytes.size());
    // Past the limit the rest is dropped, with a reason.
    auto more = Read(kit::MakeManyNoteSmf(int(kMaxMidiEvents) + 1000));
    ASSERT_TRUE(more);
    EXPECT_LE(more->events, kMaxMidiEvents + 1);
    EXPECT_TRUE(HasWarning(*more, "events"));
}

// What one instant hands the synthesiser is bounded: a flood of notes,
// system exclusives or controllers at one tick (or on ticks so short that
// they fall in one instant) keeps the first ones, and music as dense as
// real songs loses nothing.
TEST(MidiSmfReader, WhatOneInstantCarriesIsBounded) {
    const std::string reset = std::string("\x7E\x7F\x09\x01\xF7", 5);
    auto floodOfNotes = [](uint32_t usPerQuarter) {
        kit::SmfBuilder b(480);
        b.Tempo(0, usPerQuarter);
        for (int i = 0; i < 5000; ++i) b.Note(uint32_t(i), 1, i % 16, 30 + i % 60);
        return b;
    };
    kit::SmfBuilder sysex, controls, chords;
    for (int i = 0; i < 50000; ++i) sysex.SysEx(0, reset);
    sysex.Note(0, 480, 0, 60);
    for (int i = 0; i < 20000; ++i) controls.Control(0, i % 16, 7, i % 128);
    controls.Note(0, 480, 0, 60);
    // A second of sixteen channels striking eight-note chords every 50 ms,
    // each after a set-up block of 40 system exclusives.
    for (int i = 0; i < 40; ++i) chords.SysEx(0, reset);
    for (uint32_t tick = 0; tick < 960; tick += 48)
        for (int ch = 0; ch < 16; ++ch)
            for (int k = 0; k < 8; ++k) chords.Note(tick, 40, ch, 40 + 5 * k);
    struct Case {
        const char* name;
        std::string bytes;
        size_t notes;   // notes that stay
        size_t events;  // events the clean copy holds at most
        const char* warning;
    } cases[] = {
        {"a million notes at one tick", kit::MakeManyNoteSmf(1000000, 0), 256, 520, "notes"},
        // Under 2 us a tick: 5000 ticks fit in 10 ms.
        {"notes on ticks of 2 us", floodOfNotes(900).Build(), 256, 520, "notes"},
        {"50,000 resets at one tick", sysex.Build(), 1, 256 + 4, "system exclusive"},
        {"20,000 controllers at one tick", controls.Build(), 1, 512 + 4, "channel messages"},
        {"dense chords", chords.Build(), 16 * 8 * 20, 40 + 2 * 16 * 8 * 20 + 4, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto song = Read(c.bytes);
        ASSERT_TRUE(song);
        EXPECT_EQ(ListMidiNotes(*song).size(), c.notes);
        EXPECT_LE(song->events, c.events);
        if (c.warning)
            EXPECT_TRUE(HasWarning(*song, c.warning));
        else
            EXPECT_TRUE(song->warnings.empty()) << song->warnings.front();
    }
    // Ticks at their usual length carry a flood over many instants: each
    // instant takes its share and the rest of the song plays on.
    auto spread = Read(floodOfNotes(500000).Build());
    ASSERT_TRUE(spread);
    EXPECT_EQ(ListMidiNotes(*spread).size(), 5000u);
}

TEST(MidiSmfReader, EndlessSilenceIsCutAtTheSongLimit) {
    // Quarters of 16.7 s, and a note 2^27 ticks in: far beyond any song.
    kit::SmfBuilder b(1);
    b.Tempo(0, 0xFFFFFF).Note(0, 1, 0, 60).Note(1u << 27, 1, 0, 62);
    auto song = Read(b.Build());
    ASSERT_TRUE(song);
    EXPECT_LE(song->lengthMs, kMaxSongMs);
    EXPECT_GT(song->lengthMs, kMaxSongMs - 20000);
    EXPECT_EQ(ListMidiNotes(*song).size(), 1u);
    EXPECT_TRUE(HasWarning(*song, "cut"));
}

TEST(MidiSmfReader, SmpteTimeAndRiffWrappersPlay) {
    // 25 frames of 40 ticks: 1000 ticks a second.
    kit::SmfBuilder b(0xE728);
    b.Tempo(0, 1000000).Note(0, 500, 0, 60).Note(500, 1500, 0, 64);
    const std::string smf = b.Build();
    auto song = Read(smf);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->lengthMs, 2000);  // the tempo event has no say
    auto notes = ListMidiNotes(*song);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].startMs, 500);

    std::string riff = "RIFF";
    const uint32_t n = uint32_t(smf.size() + 12);
    for (int i = 0; i < 4; ++i) riff.push_back(char(n >> (8 * i)));
    riff += "RMIDdata";
    for (int i = 0; i < 4; ++i) riff.push_back(char(smf.size() >> (8 * i)));
    riff += smf;
    auto wrapped = Read(riff);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->smf, song->smf);
}

}  // namespace
}  // namespace vorn::midi

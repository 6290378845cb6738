// SPDX-License-Identifier: MIT
// demo_gen OUTDIR: writes the demo songs and "demo.m3u" listing them.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/kit/gym_builder.h"
#include "tests/kit/module_builder.h"
#include "tests/kit/psf_builder.h"
#include "tests/kit/smf_builder.h"
#include "tests/kit/spc_builder.h"
#include "tools/demo_gen/demo_tune.h"

namespace {

bool WriteBytes(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// The same melody and bass as the tune, as a register log: the melody on a
// YM2612 channel, the bass on an SN76489 tone channel, 15 frames a step.
std::string GymTune() {
    static const int kMelody[] = {72, 76, 79, 84, 83, 79, 76, 74, 72, 74, 76, 79, 77, 74, 71, 67};
    static const int kBass[] = {48, 48, 55, 55, 53, 53, 55, 55};
    auto hz = [](int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); };
    vorn::kit::GymBuilder gym;
    gym.Title("vorn demo tune", "vorn");
    gym.Loop(0);
    for (int round = 0; round < 2; ++round) {
        for (int step = 0; step < 16; ++step) {
            gym.YmKeyOff(0).YmTone(0, hz(kMelody[step]));
            if (step % 2 == 0) gym.PsgTone(0, hz(kBass[step / 2]), 4);
            gym.Frames(15);
        }
    }
    return gym.End().Build();
}

// The same tune as a Standard MIDI File: the melody on a flute, the bass
// on a fretless bass and a light beat, 16 steps of an eighth twice over.
std::string MidiTune() {
    static const int kMelody[] = {72, 76, 79, 84, 83, 79, 76, 74, 72, 74, 76, 79, 77, 74, 71, 67};
    static const int kBass[] = {48, 48, 55, 55, 53, 53, 55, 55};
    vorn::kit::SmfBuilder smf(480);
    smf.Meta(0, 3, "vorn demo tune").Tempo(0, 500000);
    smf.NewTrack().Program(0, 0, 73).Control(0, 0, 91, 60);
    smf.NewTrack().Program(0, 1, 35);
    smf.NewTrack();
    for (int round = 0; round < 2; ++round)
        for (int step = 0; step < 16; ++step) {
            const uint32_t t = uint32_t((round * 16 + step) * 240);
            smf.Note(t, 220, 0, kMelody[step], 100);
            if (step % 2 == 0) smf.Note(t, 460, 1, kBass[step / 2] - 12, 90);
            smf.Note(t, 60, 9, step % 4 == 0 ? 36 : 42, step % 4 == 0 ? 100 : 60);
        }
    return smf.Build();
}

// The tune once more as a four-channel XM: the melody, a quieter copy one
// step late on the right, and the bass; two rows a step.
std::string ModuleTune() {
    static const int kMelody[] = {72, 76, 79, 84, 83, 79, 76, 74, 72, 74, 76, 79, 77, 74, 71, 67};
    static const int kBass[] = {48, 48, 55, 55, 53, 53, 55, 55};
    using vorn::kit::TrackerCell;
    using vorn::kit::TrackerEffect;
    vorn::kit::TrackerSample lead, bass;
    lead.name = "lead";
    lead.c5speed = 8372;  // with 32 samples a cycle, C-5 sounds as middle C
    bass.name = "bass";
    bass.c5speed = 8372;
    bass.amplitude = 80;
    vorn::kit::ModuleBuilder m(vorn::kit::ModuleFormat::Xm);
    m.Title("vorn demo module").Channels(4).Rows(64).Sample(lead).Sample(bass).Pattern();
    auto note = [](int midi) { return midi + 1; };  // MIDI 60 is C-5 here
    for (int round = 0; round < 2; ++round)
        for (int step = 0; step < 16; ++step) {
            const int row = 32 * round + 2 * step;
            TrackerCell c;
            c.note = note(kMelody[step]);
            c.instrument = 1;
            c.volume = 48;
            if (row == 0) c.effect = TrackerEffect::Panning, c.param = 0x60;
            m.Cell(row, 0, c);
            c.volume = 20;
            c.effect = TrackerEffect::Panning;
            c.param = 0xE0;
            m.Cell(row + 1, 2, c);
            if (step % 2 == 0) {
                TrackerCell b;
                b.note = note(kBass[step / 2]);
                b.instrument = 2;
                b.volume = 40;
                m.Cell(row, 1, b);
            }
        }
    return m.Build();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorn::demo;
    if (argc != 2) {
        fprintf(stderr, "usage: demo_gen OUTDIR\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/";
    // A chip song without a length plays until the user asks for the next
    // one, so those come last: the list plays the others before them.
    std::vector<std::string> songs, endless;
    auto tune = SynthesiseTune(44100, 8.0);
    if (WriteMp3(dir + "tune.mp3", tune, 44100)) songs.push_back("tune.mp3");
    if (WriteOgg(dir + "tune.ogg", tune, 44100, "vorn demo tune")) songs.push_back("tune.ogg");
    if (WriteBytes(dir + "tune.gym", GymTune())) songs.push_back("tune.gym");
    if (WriteBytes(dir + "tune.mid", MidiTune())) songs.push_back("tune.mid");
    if (WriteBytes(dir + "tune.xm", ModuleTune())) songs.push_back("tune.xm");
    vorn::kit::ToneSpcOptions spc;
    spc.echoDelay = 4;
    spc.song = "Square with echo";
    spc.game = "vorn demo";
    spc.artist = "vorn";
    spc.comment = "hand-assembled SPC700 program";
    if (WriteBytes(dir + "echo.spc", vorn::kit::MakeToneSpc(spc))) endless.push_back("echo.spc");
    // A PlayStation driver that keys a square voice into the room reverb
    // and releases it after 150 vertical blanks.
    const std::string psf =
        vorn::kit::MakePsf(vorn::kit::MakeToneDriverExe(0x0478, true, 150),
                           "title=Square in a room\ngame=vorn demo\nlength=0:05\nfade=2\n");
    if (WriteBytes(dir + "room.psf", psf)) songs.push_back("room.psf");

    songs.insert(songs.end(), endless.begin(), endless.end());
    FILE* f = fopen((dir + "demo.m3u").c_str(), "w");
    if (!f) return 1;
    fprintf(f, "#EXTM3U\n");
    // Names relative to the list, so an installed or moved copy still plays.
    for (const auto& s : songs) fprintf(f, "%s\n", s.c_str());
    return fclose(f) == 0 && !songs.empty() ? 0 : 1;
}

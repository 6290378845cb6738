// SPDX-License-Identifier: MIT
// A synthetic sound source for engine tests: a sine of a given frequency and
// length, with switches to make Init or Open fail and counters of the calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/sound_file.h"

namespace vorn {
class SoundList;
}

namespace vorn::kit {

struct SynthConfig {
    double frequency = 440.0;
    int lengthMs = 1000;  // <= 0: endless
    int rate = 44100;     // rendered rate
    int askRate = 0;      // GetFormat answers this rate when > 0
    bool failInit = false;
    bool failOpen = false;
    // Open hands the path to the source that plays (as a disc's adapter
    // takes another track of its disc) and answers false.
    bool takenByPlaying = false;
    bool canOverlap = true;
    std::string title;  // empty: GetInfo leaves the title empty
    int16_t amplitude = 8000;
    // Hz per second of the song: the tone rises from `frequency` (a chirp
    // whose pitch tells the place in the song, song_place.h).
    double slope = 0;
    // In place of the tone: `amplitude` as a steady level (true), or, when
    // countMs > 0, the song's time in steps of countMs (frame x 1000 / rate
    // / countMs), so a sample tells where in the song it comes from.
    bool level = false;
    int countMs = 0;
    // The clock counts every frame asked for, also past the song's end (as
    // an MP3 or a module source does), instead of the frames rendered.
    bool clockCountsAsked = false;
    // While this flag is set, Open does not return (a loader stuck in a
    // library call); the flag must outlive the source.
    const std::atomic<bool>* holdOpen = nullptr;
    // Counts the calls of Open, as they begin (outlives the source).
    std::atomic<int>* openCalls = nullptr;
    // While set, Render (a source stalled on a slow disc or network) or
    // GetInfo does not return; `held` counts the calls that began waiting,
    // `destroyed` the sources deleted (all outlive the source).
    const std::atomic<bool>* holdRender = nullptr;
    const std::atomic<bool>* holdInfo = nullptr;
    std::atomic<int>* held = nullptr;
    std::atomic<int>* destroyed = nullptr;
    // When set, the first Render of a ".syn" source (synth_format.h) hands
    // `playTitle` to this list as a title learned while playing, as a radio
    // does with its stream title.
    SoundList* titleList = nullptr;
    std::string playTitle;
    // A seek moves the song and answers 1; unseekable, it answers 0 and
    // nothing moves (a stream opened without seeking, a radio). While
    // `holdSeek` is set a seek does not return (a stream opened anew);
    // `seekCalls` counts the seeks as they begin (both outlive the source).
    bool seekable = true;
    const std::atomic<bool>* holdSeek = nullptr;
    std::atomic<int>* seekCalls = nullptr;
};

// A tone of `frequency` Hz lasting `ms` (<= 0: endless).
inline SynthConfig Tone(double frequency, int ms, bool overlap = true) {
    SynthConfig c;
    c.frequency = frequency;
    c.lengthMs = ms;
    c.canOverlap = overlap;
    return c;
}

class SynthSource : public XSoundFile {
public:
    explicit SynthSource(SynthConfig cfg = {});
    ~SynthSource() override;
    bool Init(int rate, int bits, int channels) override;
    bool GetFormat(int& rate, int& bits, int& channels) override;
    void Close() override;
    bool Open(const char* fullPath) override;
    int Render(void* buffer, int bytes) override;
    bool GetInfo(SoundInfo* info) override;
    int Control(int code, int a, int b) override;

    std::string openedPath;
    std::atomic<int> closeCalls{0};
    std::atomic<int> lastControl{0};
    std::atomic<int> displayMode{-1};

private:
    SynthConfig m_cfg;
    // Rendered on the sound thread, read and moved by Control from others.
    std::atomic<int64_t> m_frame{0};
};

}  // namespace vorn::kit

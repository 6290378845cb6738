// SPDX-License-Identifier: MIT
// The sound source for Standard MIDI and Recomposer files ("mid", "smf",
// "rcp"): the file is read through VFile (archive members play) and checked
// at Open, and synthesised by the process-wide glue
// (formats/midi/midi_synth_glue.h) from Open on when no other song is heard
// (a song loaded ahead joins without a gap), else from the first Render.
//
// Threads: Open and GetInfo on the loader thread; Render on the sound thread
// (tries the instance lock, never waits for it). When Open did not start the
// synthesis, it starts the start thread, which waits for the first Render's
// signal, then for the lock, and starts it: the sound thread never creates a
// thread. Control on any thread (a seek waits up to 50 ms for the lock);
// Draw on the display thread (reads the synthesiser tables and the source's
// own delay lines). Close and the destructor end and join the start thread;
// they must not run on the sound thread while it renders.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>

#include "display/display_delay_line.h"
#include "engine/sound_file_base.h"
#include "formats/midi/midi_song.h"
#include "formats/midi/midi_synth_tables.h"
#include "platform/sync.h"

namespace vorn {

// One frame of the channel view, after the delay lines.
struct MidiViewRow {
    int level = 0;
    int volume = 0;   // 2 x controller 7
    float pitch = 0;  // pitch bend, -1 .. +1
    float pan = 0;    // -1 .. +1
    int program = 0;
    int bank = 0;
    int note = -1;  // of the first sounding voice, -1 when none
};
struct MidiViewKey {
    int channel = 0, note = 0, loudness = 0;
    bool started = false;
};
struct MidiView {
    std::array<MidiViewRow, kMidiChannels> rows;
    std::array<MidiViewKey, kMidiViewVoices> keys;
    int keyCount = 0;
};

class MidiSoundFile final : public SoundFileBase {
public:
    static constexpr int kDelayLead = 14;

    MidiSoundFile();
    ~MidiSoundFile() override;

    bool Init(int rate, int bits, int channels) override;
    // 44100 Hz, 16 bits, stereo.
    bool GetFormat(int& rate, int& bits, int& channels) override;
    void Close() override;
    // Reads and checks the file and its title; false when it holds no song.
    bool Open(const char* fullPath) override;
    // When Open did not start the synthesis, the first call signals the
    // start thread and is silent.
    int Render(void* buffer, int bytes) override;
    // Format "timidity++", the title, the length of the song (to the end of
    // its last note: the release tail after it is not counted, and the song
    // ends by itself, kLengthIsEstimate answering 1).
    bool GetInfo(SoundInfo* info) override;
    // The channel view (16 rows in two columns) and the visualizer below.
    void Draw() override;

    // Advances the view by one display frame: every value goes through its
    // delay line (14 frames ahead).
    void UpdateView(MidiView& view);

    const std::string& title() const { return m_title; }
    const midi::MidiSong* song() const { return m_song.get(); }

private:
    enum Phase : int { kIdle = 0, kStarting, kPlaying, kFailed };
    void PlayThread();
    // Releases the start thread's wait, once.
    void SignalStart();
    // Moves the synthesis (or its start) to `ms`; position and elapsed
    // time both restart there.
    int OnSeek(int ms) override;
    int OnControl(int code, int a, int b) override;

    // Delay lines: five per voice, five per channel.
    enum VoiceLine { kLineStatus, kLineChannel, kLineNote, kLineLoudness, kLineMark, kVoiceLines };
    enum ChannelLine {
        kLineVolume,
        kLinePanning,
        kLineProgram,
        kLineBank,
        kLineBend,
        kChannelLines
    };
    // The voices' lines, then the channels'.
    static constexpr VoiceLineLayout kVoiceLayout{0, kVoiceLines};
    static constexpr VoiceLineLayout kChannelLayout{kVoiceLayout.size(kMidiViewVoices),
                                                    kChannelLines};
    DisplayDelayLine& VoiceDelay(int voice, int line) {
        return VoiceLines(m_lines, kVoiceLayout, voice)[line];
    }
    DisplayDelayLine& ChannelDelay(int channel, int line) {
        return VoiceLines(m_lines, kChannelLayout, channel)[line];
    }

    TimedMutex m_mutex;
    std::string m_path;
    std::shared_ptr<const midi::MidiSong> m_song;
    std::string m_title;
    std::thread m_starter;
    std::binary_semaphore m_startSignal{0};
    std::atomic<bool> m_startSignalled{false};  // released once per start thread
    std::atomic<bool> m_startQuit{false};
    std::atomic<int> m_phase{kIdle};
    std::atomic<int> m_session{0};
    int m_startMs = 0;  // a seek before the synthesis started
    int m_outBits = 16, m_outChannels = 2;
    std::array<DisplayDelayLine, kChannelLayout.size(kMidiChannels)> m_lines{};
    std::array<int, kMidiChannels> m_level{};
};

XSoundFile* CreateMidiSoundFile();

}  // namespace vorn

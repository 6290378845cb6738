// SPDX-License-Identifier: MIT
// PlayStation sound files (".psf", ".minipsf") played through the process's
// one PlayStation machine (psx_machine.h).
//
// The machine does not render on request: Render drives its CPU one
// instruction at a time, and the sound unit's output goes through a sink into
// the process-wide `PsfRing`, from which Render copies until the request is
// filled. A source loads its file into the machine at its first Render (that
// answer is silence) from the programs Open read; a newly loaded source
// takes the machine over.
//
// Locking: one process-wide mutex guards the machine and the ring's writer:
// Open waits up to 100 ms, Render and the seek answer up to 50 ms (Render
// answers silence when busy). The voice view reads the sound unit's view
// atomics on the display thread without the mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "display/display_delay_line.h"
#include "engine/io/ring_buffer.h"
#include "engine/sound_file_base.h"
#include "gamemusic/psx/psf_file.h"
#include "gamemusic/psx/psx_machine.h"
#include "platform/sync.h"

namespace vorn {

// The ring between the machine's sound unit and Render; two zeroed buffers
// of this size at every load.
constexpr int32_t kPsfRingBytes = 0x40000;
// What stays free in the ring: little in desktop mode, most of it in full
// screen so that the voice view stays close to what is heard.
constexpr int32_t kPsfReserveDesktop = 1024;
constexpr int32_t kPsfReserveFullScreen = 0x3A000;
// The stop bit of the control word.
constexpr uint32_t kPsfStop = 0x40000000;
// A Render that runs this many instructions without output ends the song.
constexpr uint64_t kPsfSilentInstructionLimit = 50'000'000;

// The process-wide state the adapter drives (exposed for the view and tests).
TimedMutex& PsfEngineMutex();
RingBuffer& PsfRing();
int32_t PsfReserve();
bool PsfRunning();
psx::PsxMachine& PsfMachine();

class PsfSoundFile final : public SoundFileBase {
public:
    static constexpr int kVoices = psx::Spu::kVoices;
    static constexpr int kDelayLines = 220;
    static constexpr int kViewLead = 14;

    PsfSoundFile() : SoundFileBase(Overlap::kNever) {}
    ~PsfSoundFile() override = default;

    bool Init(int rate, int bits, int channels) override;
    bool GetFormat(int& rate, int& bits, int& channels) override;
    bool Open(const char* fullPath) override;
    int Render(void* buffer, int bytes) override;
    bool GetInfo(SoundInfo* info) override;
    // The 24-voice view, then the visualizer below it.
    void Draw() override;

    int highestVoice() const { return m_highest; }

protected:
    int OnSeek(int ms) override;
    int OnControl(int code, int a, int b) override;
    int PositionMs() const override;
    int ElapsedMs() const override;

private:
    bool Load();

    int m_rate = 44100;
    int m_bits = 16;
    int m_channels = 2;
    std::string m_path;
    std::string m_title;
    int m_lengthMs = -1;
    psx::PsfTags m_tags;
    psx::PsfImage m_image;  // read by Open, loaded by the first Render
    // 0 before the first Render, then 1 plus the samples played.
    std::atomic<int64_t> m_counter{0};
    std::atomic<int64_t> m_played{0};
    bool m_needLoad = false;
    int m_highest = 2;
    int32_t m_levels[kVoices] = {};
    DisplayDelayLine m_lines[kDelayLines];
};

bool MatchPsfFile(const char* names);
XSoundFile* CreatePsfSoundFile();

}  // namespace vorn

// SPDX-License-Identifier: MIT
// Tracker modules (MOD, S3M, XM, IT and the other formats libopenmpt reads)
// played from a memory image of the whole file at 44100 Hz.
//
// A song repeats without end: the play list moves on at the length the
// library measured (loops by position jumps count once). Seeks clamp to that
// length while the shown position keeps the requested time.
//
// Threads and locks: the instance mutex guards the library object. Open and
// Close take it (waiting up to 1000 ms); Render (sound thread) only tries it
// and renders silence when it is busy; a seek waits up to 100 ms for it.
// Position and elapsed time are atomics, read without the lock. The pattern
// view has its own mutex (formats/pattern_view.h); Close detaches the module
// from the view before it frees the library object, and the two mutexes are
// never held together.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "engine/sound_file_base.h"
#include "formats/pattern_view.h"
#include "platform/sync.h"

namespace openmpt {
class module_ext;
}
namespace openmpt::ext {
class interactive2;
}

namespace vorn {

class ModuleLogStream;

class ModuleSoundFile final : public SoundFileBase {
public:
    static constexpr int kRate = 44100;
    static constexpr uint64_t kMaxFileBytes = 256u << 20;

    ModuleSoundFile();
    ~ModuleSoundFile() override;

    bool Init(int rate, int bits, int channels) override;
    // Always 44100 Hz.
    bool GetFormat(int& rate, int& bits, int& channels) override;
    void Close() override;
    // False when the file cannot be read whole or the library refuses it.
    bool Open(const char* fullPath) override;
    int Render(void* buffer, int bytes) override;
    // Format "modplug", the song name as title, the measured length.
    bool GetInfo(SoundInfo* info) override;
    void Draw() override;
    // 0: channel panel over a tall pattern panel; 1: tall channel panel; 2:
    // short channel panel, pattern panel on the left half. 0 when covered.
    int DrawView(int viewCode) override;

    // Opens an image already in memory (tests and the fuzz target).
    bool OpenImage(const uint8_t* data, size_t size);
    // The open module is cut short or damaged (it plays what it holds).
    bool damaged() const { return m_damaged; }

    PatternView& view() { return m_view; }
    const ModulePlayState& playState() const { return m_playState; }
    int Channels() const { return m_channels; }

private:
    int OnSeek(int ms) override;
    // kUserCommand answers 1.
    int OnControl(int code, int a, int b) override;
    void PublishPlayState();

    TimedMutex m_mutex;
    std::unique_ptr<ModuleLogStream> m_log;  // the library's first warnings
    std::unique_ptr<openmpt::module_ext> m_module;
    openmpt::ext::interactive2* m_interactive = nullptr;
    int m_channels = 0;
    double m_lengthSeconds = 0;
    std::string m_title;
    bool m_damaged = false;  // cut short, or the library said it is damaged
    ModulePlayState m_playState;
    PatternView m_view;
};

XSoundFile* CreateModuleSoundFile();
// Writes the song name of an XM, S3M, IT or (by name) MOD file into title
// (256 bytes); leaves it alone for other files. Always true.
bool ProbeModuleTitle(const char* fullPath, int reserved, char* title);
// The same from the first bytes of a file (at most 128 are looked at).
std::string ModuleHeaderTitle(const uint8_t* data, size_t size, const char* fullPath);

}  // namespace vorn

// SPDX-License-Identifier: MIT
// The output path on the null device with a clock the test advances, fed by a
// real play list: the fixture of the engine's output tests. Every set-up
// starts from the same state (rate, volume, mute, speed, pitch, play state),
// whatever an earlier test or an earlier run of the binary left.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/sound_format_registry.h"
#include "engine/sound_list.h"
#include "platform/audio_output_clocked.h"

namespace vorn::kit {

// Adds `entry` to the format registry unless an entry with its create
// function is there already: once per process however often the tests run,
// and again after a test replaced the registry.
void EnsureSoundFormat(const SoundFormatEntry& entry);

// The set-up and tear-down of the fixture below, for what is not a test
// (a benchmark) or is a test of another fixture: one output and one list
// at a time.
class OutputRig {
public:
    // The synth formats (emptied), the output's controls reset, `list` at
    // 44.1 kHz with cut switches and the output opened on it (no sound
    // thread). `keepPlayed`: the device keeps what it plays for Step (a
    // benchmark keeps nothing, so that a pass allocates nothing). False when
    // no device opened.
    bool Open(SoundList& list, bool keepPlayed = true);
    // Shuts the output down, closes the list and resets the controls.
    void Close();
    // Shuts the output down, empties the list, runs `whileClosed` and opens
    // the output again; false when no device opened.
    bool Reopen(const std::function<void()>& whileClosed = {});

    static ClockedAudioOutput* Device();
    // Advances the clock by `frames` and runs one pass; answers what the
    // device played during the advance.
    static std::vector<int16_t> Step(int frames);

private:
    bool Start();

    SoundList* m_list = nullptr;
    bool m_keepPlayed = true;
};

class OutputTest : public ::testing::Test {
protected:
    // The synth formats, the list at 44.1 kHz with cut switches, the output
    // opened on it (no sound thread) keeping what the device plays.
    void SetUp() override;
    void TearDown() override;

    static ClockedAudioOutput* Device() { return OutputRig::Device(); }
    // Shuts the output down, empties the list, runs `whileClosed` (settings
    // the output takes at its start) and opens the output again.
    void Reopen(const std::function<void()>& whileClosed = {});
    static std::vector<int16_t> Step(int frames) { return OutputRig::Step(frames); }

    SoundList list;

private:
    OutputRig m_rig;
};

}  // namespace vorn::kit

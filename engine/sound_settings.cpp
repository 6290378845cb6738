// SPDX-License-Identifier: MIT
// The settings the output owns.
#include <string>

#include "engine/settings.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"

namespace vorn {

// Fills the shared owner hooks with lambdas that forward each setting. Each lambda looks up
// CurrentSoundList() when it runs, not when it is installed.
void InstallSoundSettingsOwners() {
    SettingsOwners& o = SettingsOwnerHooks();
    o.applyVolume = [](int v) { SetVolume(v); };
    o.applyPlayMode = [](int order, int repeat) {
        CurrentSoundList().SetPlayOrder(order);
        CurrentSoundList().SetRepeatMode(repeat);
    };
    o.applyCrossFade = [](int ms) { CurrentSoundList().SetFadeTime(ms); };
    o.applyLyricsFolder = [](const std::string& folder) {
        CurrentSoundList().GetLyrics().SetFolder(folder);
    };
}

// Copies the live values back into the record, the reverse of the hooks above. The lyrics folder
// is not read back.
void PatchSoundSettings(SettingsRecord& record) {
    record.volume = GetVolume();
    record.playOrder = CurrentSoundList().GetPlayOrder();
    record.repeatMode = CurrentSoundList().GetRepeatMode();
    record.crossFadeMs = CurrentSoundList().GetFadeTime();
}

}  // namespace vorn

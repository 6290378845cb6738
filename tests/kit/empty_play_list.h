// SPDX-License-Identifier: MIT
// A play list with no entries that ignores every request: the base of the
// fakes that watch only some calls.
#pragma once

#include <optional>
#include <string>

#include "engine/play_list.h"

namespace vorn::kit {

class EmptyPlayList : public PlayList {
public:
    int Count() const override { return 0; }
    int CurrentIndex() const override { return 0; }
    std::optional<SoundInfo> CurrentInfo() const override { return std::nullopt; }
    std::string CurrentPath() const override { return {}; }
    bool EntryPath(int, std::string&) const override { return false; }
    bool EntryTitle(int, std::string&) const override { return false; }
    int EntryLoadCount(int) const override { return -1; }
    void SetCurrentTitle(const std::string&) override {}
    int Add(const std::string&, const char*, int) override { return -1; }
    bool Remove(int) override { return false; }
    void Clear() override {}
    bool Save(const std::string&) const override { return false; }
    bool Open(const std::string&) override { return false; }
    void PlayIndex(int) override {}
    bool PlayRelative(int) override { return false; }
    void PlayNext(int) override {}
    void SeekBy(int) override {}
    void SeekTo(int) override {}
    int Control(int, int, int) override { return 0; }
    void Draw() override {}
    int DrawView(int) override { return 0; }
    bool IsBusy() const override { return false; }
    Transition TransitionState() const override { return Transition::None; }
    int RepeatMode() const override { return 0; }
    void SetRepeatMode(int) override {}
    int PlayOrder() const override { return 0; }
    void SetPlayOrder(int) override {}
    int SwitchMode() const override { return 0; }
    void SetSwitchMode(int) override {}
};

}  // namespace vorn::kit

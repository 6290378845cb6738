// SPDX-License-Identifier: MIT
// The ports bound to the real subsystems: a play list, the sound engine (with
// recording, capture and casting), the full-screen display.
#pragma once

#include <string>

#include "shell/player_ports.h"

namespace vorn {

class SoundList;

class SoundListPort final : public ListPort {
public:
    explicit SoundListPort(SoundList& list) : m_list(list) {}
    int Count() const override;
    int CurrentIndex() const override;
    std::optional<SoundInfo> CurrentInfo() const override;
    std::string CurrentPath() const override;
    bool EntryPath(int index, std::string& out) const override;
    bool EntryTitle(int index, std::string& out) const override;
    int Add(const std::string& path, const char* title, int flags) override;
    bool Remove(int index) override;
    void Clear() override;
    void PlayIndex(int index) override;
    bool PlayRelative(int step) override;
    void PlayNext(int direction) override;
    int Control(int code, int a, int b) override;
    int RepeatMode() const override;
    void SetRepeatMode(int v) override;
    int PlayOrder() const override;
    void SetPlayOrder(int v) override;
    int SwitchMode() const override;
    void SetSwitchMode(int v) override;
    bool IsBusy() const override;
    vorn::Transition TransitionState() const override;
    bool Save(const std::string& path) const override;
    bool Open(const std::string& path) override;

private:
    SoundList& m_list;
};

EnginePort& RealEngine();
DisplayPort& RealDisplay();

}  // namespace vorn

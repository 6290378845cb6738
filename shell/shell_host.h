// SPDX-License-Identifier: MIT
// The host of the whole program: commands go to the command bus, status lines
// to the display's message log, and the reports the user must see to the
// application on the GUI thread (queued, never waited for). It is also the
// display's shell: the information page, the keyboard, message boxes and the
// caster's state.
#pragma once

#include <atomic>
#include <cstdint>

#include "display/display_links.h"
#include "engine/host.h"

namespace vorn {

class ShellHost final : public Host, public DisplayShell {
public:
    void PostCommand(int id, intptr_t param) override;
    void PostTextCommand(int id, const std::string& text) override;
    void PostTask(std::function<void()> task) override;
    void ConsolePrint(const std::string& line, unsigned colour) override;
    void CannotPlay(const std::string& path) override;
    void ReportFailure(const std::string& line) override;

    void OpenInfoPage() override;
    bool CtrlHeld() override;
    void MessageBox(const std::string& caption, const std::string& text) override;
    CastStatusView CastStatus() override;

private:
    // The caster counts bytes since the last take; the lamp wants a total
    // that moves while listeners are served.
    std::atomic<int64_t> m_castBytes{0};
};

}  // namespace vorn

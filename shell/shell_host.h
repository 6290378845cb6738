// SPDX-License-Identifier: MIT
// The host of the whole program: commands go to the command bus, status lines
// to the display's message log, and the reports the user must see to the
// application on the GUI thread (queued, never waited for).
#pragma once

#include "engine/host.h"

namespace vorn {

class ShellHost final : public Host {
public:
    void PostCommand(int id, intptr_t param) override;
    void ConsolePrint(const std::string& line, unsigned colour) override;
    void CannotPlay(const std::string& path) override;
    void ReportFailure(const std::string& line) override;
};

}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "shell/engine_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "display/text_console.h"
#include "engine/command_ids.h"
#include "shell/command_bus.h"
#include "shell/shell_host.h"

namespace vorn {
namespace {

// What the engine, display, selector and caster send up reaches the program:
// a command (with its text) lands on the command bus, a status line on the
// on-screen log.
TEST(ShellHostTest, UpwardCallsReachTheBusAndTheLog) {
    ShellHost host;
    InstallHost(&host);
    DrainCommands([](const PostedCommand&) {});
    TheHost().PostCommand(cmd::kNextAtEnd, 7);
    TheHost().PostTextCommand(cmd::kMiniMessage, "/hello from a listener");
    std::vector<std::pair<int, intptr_t>> drained;
    std::vector<std::string> texts;
    DrainCommands([&](const PostedCommand& c) {
        drained.emplace_back(c.id, c.param);
        texts.push_back(c.text);
    });
    EXPECT_EQ(drained, (std::vector<std::pair<int, intptr_t>>{{cmd::kNextAtEnd, 7},
                                                              {cmd::kMiniMessage, 0}}));
    EXPECT_EQ(texts, (std::vector<std::string>{"", "/hello from a listener"}));
    ConsoleShowFrames().store(0);
    TheHost().ConsolePrint("from the engine\n", 0xF000);
    EXPECT_EQ(ConsoleShowFrames().load(), 512);
    InstallHost(nullptr);
}

}  // namespace
}  // namespace vorn

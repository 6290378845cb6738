// SPDX-License-Identifier: MIT
#include "shell/engine_ports.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "broadcast/stream_caster.h"
#include "display/text_console.h"
#include "engine/command_ids.h"
#include "shell/command_bus.h"
#include "shell/shell_host.h"

namespace vorn {
namespace {

std::vector<std::pair<int, intptr_t>> s_posted;
std::vector<std::string> s_texts;

// The caster's requests reach the player as the commands a user would give:
// "play=N" plays entry N, "play=-1" opens the selector's root, "playmode"
// sets the order, and a message goes to the mini window.
TEST(CastRequestHooksTest, RequestsBecomeCommands) {
    CastHooks() = {};
    InstallCastRequestHooks([](int id, intptr_t p) { s_posted.emplace_back(id, p); },
                            [](int id, const std::string& text) {
                                s_posted.emplace_back(id, 0);
                                s_texts.push_back(text);
                            });
    const CastCommandHooks& h = CastHooks();
    ASSERT_TRUE(h.playEntry && h.openSelectorRoot && h.setPlayOrder && h.showMessage);
    h.playEntry(3);
    h.openSelectorRoot();
    for (int order : {0, 1, 2, 3, -1}) h.setPlayOrder(order);
    h.showMessage("hello from a listener");
    EXPECT_EQ(s_posted, (std::vector<std::pair<int, intptr_t>>{{cmd::kPlayIndex, 3},
                                                               {cmd::kOpenRoot, 0},
                                                               {cmd::kSequence, 0},
                                                               {cmd::kShuffle, 0},
                                                               {cmd::kReverse, 0},
                                                               {cmd::kMiniMessage, 0}}));
    EXPECT_EQ(s_texts, std::vector<std::string>{"hello from a listener"});
    CastHooks() = {};
}

// What the engine, display and selector send up reaches the program: a
// command lands on the command bus, a status line on the on-screen log.
TEST(ShellHostTest, UpwardCallsReachTheBusAndTheLog) {
    ShellHost host;
    InstallHost(&host);
    DrainCommands([](const PostedCommand&) {});
    TheHost().PostCommand(cmd::kNextAtEnd, 7);
    std::vector<std::pair<int, intptr_t>> drained;
    DrainCommands([&](const PostedCommand& c) { drained.emplace_back(c.id, c.param); });
    EXPECT_EQ(drained, (std::vector<std::pair<int, intptr_t>>{{cmd::kNextAtEnd, 7}}));
    ConsoleShowFrames().store(0);
    TheHost().ConsolePrint("from the engine\n", 0xF000);
    EXPECT_EQ(ConsoleShowFrames().load(), 512);
    InstallHost(nullptr);
}

}  // namespace
}  // namespace vorn

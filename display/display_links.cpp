// SPDX-License-Identifier: MIT
#include "display/display_links.h"

#include <atomic>
#include <cassert>
#include <cstdio>

#include "engine/sound_output.h"

namespace vorn {

OutputRingView ReadOutputRing() {
    OutputRingView ring;
    ring.samples = reinterpret_cast<const int16_t*>(GetOutputRingData());
    ring.readPosBytes = GetOutputRingReadPos();
    ring.sizeBytes = GetOutputRingSize();
    return ring;
}

namespace {

class MissingShell final : public DisplayShell {
public:
    void OpenInfoPage() override { Missing("OpenInfoPage"); }
    bool CtrlHeld() override {
        Missing("CtrlHeld");
        return false;
    }
    void MessageBox(const std::string& caption, const std::string& text) override {
        Missing("MessageBox");
        fprintf(stderr, "vorn: %s: %s\n", caption.c_str(), text.c_str());
    }
    CastStatusView CastStatus() override {
        Missing("CastStatus");
        return {};
    }

private:
    static void Missing(const char* call) {
        fprintf(stderr, "vorn: display: %s without an installed shell\n", call);
        assert(!"the display's shell is not installed");
    }
};

class NoPanel final : public SidePanel {
public:
    void Draw(int, int) override {}
    void Repaint() override {}
    void Resort() override {}
};

MissingShell s_missingShell;
NoPanel s_noPanel;
std::atomic<PlayList*> s_list{nullptr};  // none: the current list
std::atomic<DisplayShell*> s_shell{&s_missingShell};
std::atomic<SidePanel*> s_panel{&s_noPanel};

}  // namespace

PlayList& ShownList() {
    PlayList* list = s_list.load(std::memory_order_acquire);
    return list ? *list : CurrentPlayList();
}
void SetShownList(PlayList* list) { s_list.store(list, std::memory_order_release); }

DisplayShell& TheDisplayShell() { return *s_shell.load(std::memory_order_acquire); }
void InstallDisplayShell(DisplayShell* shell) {
    s_shell.store(shell ? shell : &s_missingShell, std::memory_order_release);
}

SidePanel& TheSidePanel() { return *s_panel.load(std::memory_order_acquire); }
void InstallSidePanel(SidePanel* panel) {
    s_panel.store(panel ? panel : &s_noPanel, std::memory_order_release);
}

}  // namespace vorn

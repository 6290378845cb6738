// SPDX-License-Identifier: MIT
// The full-screen selector panel: 512 x 528 pixels at (x, y) on the display's
// renderer. Rows are painted with text into strips of the display's selector
// texture (a row cache of 42 strips of 12 pixels) and drawn from there.
//
// Threads: display thread only (it owns the texture and the row cache). It
// reads the cursor and top row without a lock and the listing under
// "FILEINFO" within 10 ms; when that is busy it draws only the frame.
#pragma once

#include <cstdint>

#include "display/display_links.h"

namespace vorn {

class FileSelector;

// Draws the panel of `selector`; answers 1 when it drew everything, 0 when
// only the frame (the listing was busy) or nothing needed drawing.
int SelectorDrawPanel(FileSelector& selector, int x, int y);
// The same for the process-wide selector (the display's hook).
int SelectorDrawPanel(int reserved, int x, int y);
// A selector as the display's side panel.
class SelectorSidePanel final : public SidePanel {
public:
    explicit SelectorSidePanel(FileSelector& selector) : m_selector(selector) {}
    void Draw(int x, int y) override;
    void Repaint() override;
    void Resort() override;

private:
    FileSelector& m_selector;
};

// Makes the process-wide selector the display's side panel.
void InstallSelectorPanel();

// The age colour of a row's date (0x00BBGGRR).
uint32_t SelectorAgeColour(int ageDays);

}  // namespace vorn

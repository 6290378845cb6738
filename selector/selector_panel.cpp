// SPDX-License-Identifier: MIT
#include "selector/selector_panel.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "display/dirty_rects.h"
#include "display/display_links.h"
#include "display/display_state.h"
#include "display/frame_input.h"
#include "display/renderer.h"
#include "display/text_canvas.h"
#include "engine/command_ids.h"
#include "engine/host.h"
#include "selector/file_selector.h"
#include "selector/selector_links.h"
#include "selector/selector_sort.h"

namespace vorn {
namespace {

constexpr int kRows = 40;
constexpr int kStrips = 42;
constexpr int kStripHeight = 12;
constexpr float kTexel = 1.0f / 512.0f;

struct PanelState {
    int lastX = -100000, lastY = -100000;
    bool inDrive = false, inPath = false;
};
PanelState& Panel() {
    static PanelState s;
    return s;
}

void DrawFrame(D3DRenderer& r, int x, int y) {
    r.FillRect(x, y + 4, 397, 12, 0xC0000000);
    r.FillRect(x, y + 16, 512, 480, 0xA0000000);
    r.OutlineRect(x, y + 3, 13, 13, 0xFFE06060);
    r.OutlineRect(x + 13, y + 3, 384, 13, 0xFFE06060);
    r.OutlineRect(x, y + 16, 511, 480, 0xFFE06060);
}

void ClearStrip(Surface* s, int strip) {
    if (!s) return;
    for (int row = strip * kStripHeight; row < (strip + 1) * kStripHeight && row < s->height; ++row)
        std::fill(s->Row(row), s->Row(row) + s->width, 0xFF000000u);
}

// 5. Keeps the strips whose rows are still visible, frees the others and
// paints the missing rows into free strips. Under "FILEINFO". Answers the
// number of rows in display order; stripOf[i] is the strip of visible row i.
int PaintRowCache(FileSelector& sel, int top, int* stripOf) {
    const std::vector<int>& order = sel.Order();
    const std::vector<SelectorEntry>& listing = sel.Listing();
    const int rows = int(order.size());
    for (int i = 0; i < kRows; ++i) stripOf[i] = -1;
    for (int s = 1; s < kStrips; ++s) {
        const int held = sel.rowCache[s];
        if (held < 0) continue;
        bool kept = false;
        for (int i = 0; i < kRows && top + i < rows; ++i)
            if (order[size_t(top + i)] == held && stripOf[i] < 0) {
                stripOf[i] = s;
                kept = true;
                break;
            }
        if (!kept) sel.rowCache[s] = -1;
    }
    TextureRecord& tex = Textures().selector;
    Surface* strips = tex.Get();
    std::unique_ptr<TextCanvas> canvas;  // taken once, for the first strip painted
    for (int i = 0; i < kRows && top + i < rows; ++i) {
        if (stripOf[i] >= 0) continue;
        int s = 1;
        while (s < kStrips && sel.rowCache[s] >= 0) ++s;
        if (s >= kStrips) break;
        const int index = order[size_t(top + i)];
        if (index < 0 || index >= int(listing.size())) continue;
        sel.rowCache[s] = index;
        stripOf[i] = s;
        ClearStrip(strips, s);
        if (!strips) continue;
        if (!canvas) canvas = std::make_unique<TextCanvas>(tex);
        const SelectorEntry& e = listing[size_t(index)];
        if (sel.ViewMode() == 1) {
            canvas->SetFont({"MS UI Gothic", 12, true});
            canvas->SetBackground(false);
            canvas->SetTextColor(0xE0E0E0);
            canvas->DrawText(2, s * kStripHeight, e.Title());
        } else {
            sel.PaintEntry(e, *canvas, 0, s * kStripHeight, 512);
        }
    }
    return rows;
}

}  // namespace

int SelectorDrawPanel(FileSelector& sel, int x, int y) {
    PanelState& p = Panel();
    if (x != p.lastX || y != p.lastY) {
        sel.Redraw().store(true);
        p.lastX = x;
        p.lastY = y;
    }
    const int count = sel.RowCount();
    // 1. Pointer in the list area.
    int rx = 0, ry = 0;
    if (TakePointerIn(x, y + 16, 512, 480, &rx, &ry)) {
        const int row = sel.TopRow() + ry / kStripHeight;
        if (row < count) {
            TakeMouseMoved();
            if (TakeLeftRelease()) {
                sel.SetCursor(row);
                TheHost().PostCommand(cmd::kSelectorPlay, 0);
            } else if (TakeRightRelease()) {
                TheHost().PostCommand(cmd::kSelectorEnqueue, 0);  // acts on the cursor row
            }
        }
        int wheel = 0;
        if (TakeWheel(&wheel) && wheel != 0) {
            const int rows = -(wheel * 8 / 120);
            sel.SetTopRow(std::max(0, sel.TopRow() + rows));
            sel.MoveCursor(rows, kRows);
        }
    }
    // The drive and path boxes answer clicks on every frame, not only on
    // frames that repaint; their highlight changes repaint the panel.
    const bool inDrive = TakePointerIn(x, y + 3, 13, 13);
    if (inDrive) {
        if (TakeLeftRelease()) TheHost().PostCommand(cmd::kNextDrive, 0);
        if (TakeRightRelease()) TheHost().PostCommand(cmd::kPrevDrive, 0);
    }
    const bool inPath = !inDrive && TakePointerIn(x + 13, y + 3, 384, 13);
    if (inPath) {
        if (TakeLeftRelease()) TheHost().PostCommand(cmd::kFolderUp, 0);
        if (TakeRightRelease()) TheHost().PostCommand(cmd::kOpenRoot, 0);
    }
    if (inDrive != p.inDrive || inPath != p.inPath) sel.Redraw().store(true);
    p.inDrive = inDrive;
    p.inPath = inPath;
    if (sel.titlesChanged.exchange(false)) {
        std::fill(std::begin(sel.rowCache), std::end(sel.rowCache), -1);
        sel.Redraw().store(true);
    }
    // 2.
    if (!sel.Redraw().load()) return 0;
    // 3.
    sel.SetVisibleRows(kRows);
    const std::string folder = sel.Folder();
    if (folder == kPlayListPage)
        if (PlayList* list = SelectorList(kListCurrent);
            list && list->Count() != sel.SeenListCount())
            sel.List(folder);

    D3DRenderer& r = Renderer();
    r.DisableZWrite();
    r.DisableZTest();
    r.BlendAlpha();
    TextureRecord& tex = Textures().selector;
    Surface* strips = tex.Get();
    // 4. Busy listing: the frame only, and try again next frame.
    std::string bar;
    const int top = sel.TopRow();
    int stripOf[kRows];
    int rows = 0;
    {
        TimedLock<RecursiveTimedMutex> lock(sel.ListingLock(), 10);
        if (!lock) {
            DrawFrame(r, x, y);
            DirtyRects().Add(x, y, 512, 528);
            return 0;
        }
        rows = PaintRowCache(sel, top, stripOf);
        if (sel.ViewMode() == 1)
            bar = sel.Listing().empty() ? std::string("null file") : sel.Listing()[0].Name();
    }
    // 6. Title bar text in strip 0.
    if (sel.ViewMode() != 1) {
        bar = folder;
        if (sel.Loading()) bar += " (loading)";  // the rows are still the old folder's
        if ((sel.SortMode() & ~kSortReverse) != kSortExt)
            bar += std::string("?") + SortModeLabel(sel.SortMode());
    }
    const std::string search = sel.SearchText();
    if (!search.empty()) bar = search;
    if (bar != sel.lastBarText || sel.barDirty.exchange(false)) {
        ClearStrip(strips, 0);
        if (strips) {
            TextCanvas c(tex);
            c.SetBackground(false);
            c.SetFont({"Lucida Console", 12, true});
            c.SetTextColor(0xFFFFFF);
            // Virtual pages show from their third character (after "@:"), the
            // search text too (after its two leading blanks).
            const bool fromThird = !search.empty() || (!bar.empty() && bar[0] == '@');
            const std::string shown = fromThird && bar.size() > 2 ? bar.substr(2) : bar;
            const int w = c.MeasureText(shown);
            c.DrawText(w >= 384 ? 400 - w : 16, 0, shown);
            c.DrawText(2, 0, folder.substr(0, folder.empty() ? 0 : 1));
        }
        sel.lastBarText = bar;
    }
    // 7. Backgrounds, boxes and rows. Nothing under the panel is redrawn while
    // it is shown, so its place is cleared first: the translucent backgrounds
    // would otherwise keep the last listing (and the panel's own last place
    // while it slides in) faintly visible.
    r.BlendOpaque();
    r.FillRect(x, y + 3, 512, 493, 0xFF000000);
    r.BlendAlpha();
    r.FillRect(x, y + 4, 397, 12, 0xC0000000);
    r.FillRect(x, y + 16, 512, 480, 0xA0000000);
    r.SetTexture(strips, 0);
    r.SetTextureStageState(0, kTssColorOp, kOpModulate);
    r.DrawTexturedRect(float(x), float(y + 4), 12, 12, 0, 0, 12 * kTexel, 12 * kTexel,
                       inDrive ? 0xFFFFA0A0 : 0xFFA0A0A0);
    r.DrawTexturedRect(float(x + 13), float(y + 4), 384, 12, 16 * kTexel, 0, 384 * kTexel,
                       12 * kTexel, inPath ? 0xFFFF8080 : 0xFFA0A0A0);
    for (int i = 0; i < kRows && top + i < rows; ++i) {
        if (stripOf[i] < 0) continue;
        r.DrawTexturedRect(float(x), float(y + 16 + i * kStripHeight), 512, 12, 0,
                           float(stripOf[i] * kStripHeight) * kTexel, 1, 12 * kTexel, 0xE0FFFFFF);
    }
    // 8. Cursor: a band over its row (a line alone is hard to find), the line
    // under it; then the outlines.
    const int cursor = sel.Cursor();
    if (cursor >= top && cursor - top < kRows) {
        const int rowTop = y + 16 + (cursor - top) * kStripHeight;
        r.FillRect(x, rowTop, 512, kStripHeight - 1, 0x50A0A0F0);
        r.FillRect(x, rowTop + kStripHeight - 1, 512, 1, 0xFFA0A0F0);
    }
    r.OutlineRect(x, y + 3, 13, 13, 0xFFE06060);
    r.OutlineRect(x + 13, y + 3, 384, 13, 0xFFE06060);
    r.OutlineRect(x, y + 16, 511, 480, 0xFFE06060);
    // 9. Scroll bar.
    int length = 128, offset = 0;
    if (rows > kRows) {
        length = 5120 / rows;
        offset = int(int64_t(top) * 128 / rows);
    }
    r.FillRect(x + 504, y + 365, 6, 131, 0xFF000000);
    r.FillRect(x + 506, y + 367 + offset, 3, length, 0xFFE06060);
    r.OutlineRect(x + 504, y + 365, 6, 131, 0xFFE06060);
    // 10.
    DirtyRects().Add(x, y, 512, 528);
    sel.Redraw().store(false);
    return 1;
}

int SelectorDrawPanel(int, int x, int y) { return SelectorDrawPanel(TheSelector(), x, y); }

void SelectorSidePanel::Draw(int x, int y) { SelectorDrawPanel(m_selector, x, y); }
void SelectorSidePanel::Repaint() { m_selector.Redraw().store(true); }
void SelectorSidePanel::Resort() { m_selector.Resort(); }

void InstallSelectorPanel() {
    static SelectorSidePanel s_panel(TheSelector());
    InstallSidePanel(&s_panel);
}

}  // namespace vorn

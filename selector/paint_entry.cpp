// SPDX-License-Identifier: MIT
// The row painter shared by the full-screen panel and the window.
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "display/text_canvas.h"
#include "engine/sound_format_registry.h"
#include "platform/files.h"
#include "selector/file_selector.h"
#include "selector/selector_panel.h"

namespace vorn {
namespace {

const CanvasFont kNameFont{"MS UI Gothic", 12, true};
const CanvasFont kSmallFont{"Lucida Console", 8, false};
// Right-aligned names end clear of the panel's frame and scroll bar.
constexpr int kRightMargin = 10;

uint32_t NameColour(const SelectorEntry& e) {
    if (e.IsFolder()) return 0xA0E0A0;
    if (e.format >= 0 && e.format <= 16) {
        const int c = QuerySoundFormat(e.format, kQueryListColour);
        return c ? uint32_t(c) : 0xA8A8A8;
    }
    return 0xA8A8A8;
}

}  // namespace

uint32_t SelectorAgeColour(int ageDays) {
    if (ageDays <= 1) return 0x20FFFF;
    const int e = 120 - ageDays / 3;
    if (e >= 0) return 0x8888u | uint32_t(std::min(e + 0x88, 0xFF));
    return 0x888800u | uint32_t(std::min(-e, 0xFF)) << 16 | 0x88u;
}

void FileSelector::PaintEntry(const SelectorEntry& e, TextCanvas& c, int x, int y,
                              int width) const {
    c.SetBackground(false);
    const uint32_t colour = NameColour(e);
    const std::string name = e.Name();
    const std::string title = e.Title();
    c.SetFont(kNameFont);
    // Names and titles stay in their row: a long one stops at the row's end.
    c.SetClip(x + 86, y, std::max(0, width - 86), 12);
    if (!title.empty()) {
        c.SetTextColor(colour);
        const int tw = std::max(0, c.DrawText(x + 86, y, title));
        const int nw = std::max(0, c.MeasureText(name));
        c.SetTextColor(0xA08080);
        if (tw + nw + 86 + kRightMargin < width)
            c.DrawText(x + width - kRightMargin - nw, y, name);
        else
            c.DrawText(x + 90 + tw, y, name);
    } else {
        c.SetTextColor(colour);
        c.DrawText(x + 86, y, name);
    }
    c.ClearClip();

    c.SetFont(kSmallFont);
    char text[32];
    if (e.IsFolder()) {
        c.SetTextColor(0xC8B8B8);
        c.DrawText(x + 40, y + 4, "   DIR");
    } else {
        const uint64_t size = e.Size();
        if (size < 1024000) {
            std::snprintf(text, sizeof text, "%3d.%01dK", int(size >> 10),
                          int(((size * 10) >> 10) % 10));
            c.SetTextColor(0xC8B8B8);
        } else {
            std::snprintf(text, sizeof text, "%3d.%01dM",
                          int(std::min<uint64_t>(size >> 20, 999999)),
                          int(((size * 10) >> 20) % 10));
            c.SetTextColor(0xE0CCCC);
        }
        c.DrawText(x + 40, y + 4, text);
    }

    if (const uint64_t created = e.Created(); created != 0) {
        const time_t secs = time_t(created / 10000000ull) - time_t(kFileTimeUnixEpoch);
        struct tm t {};
        localtime_r(&secs, &t);
        const int year = t.tm_year + 1900, month = t.tm_mon + 1, day = t.tm_mday;
        std::snprintf(text, sizeof text, "%02d%02d%02d", year % 100, month, day);
        const int age = m_todayDay + ((m_todayYear - year) * 12 + m_todayMonth - month) * 30 - day;
        c.SetTextColor(SelectorAgeColour(age));
        c.DrawText(x + 2, y + 4, text);
    } else {
        std::snprintf(text, sizeof text, "------");
        if (e.level >= 1 && e.level <= 9)
            text[5] = char('0' + e.level);
        else if (e.level >= 10)
            text[5] = '-';
        c.SetTextColor(0xA0A0A0);
        c.DrawText(x + 2, y + 4, text);
    }
    if (e.flags & kEntryHasText) {
        c.SetTextColor(0xA0A0F8);
        c.DrawText(x + 72, y + 4, "*");
    }
}

}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "display/dirty_rects.h"

#include <cstddef>

namespace vorn {

void DirtyRectList::Add(int x, int y, int w, int h) {
    // 64-bit sums: a source may pass any int.
    long long X = x, Y = y, W = w, H = h;
    if (X + W > kWidth) W = kWidth - X;
    if (Y + H > kHeight) H = kHeight - Y;
    if (X < 0) {
        W += X;
        X = 0;
    }
    if (Y < 0) {
        H += Y;
        Y = 0;
    }
    if (W < 0 || H < 0) return;
    const ScreenRect r{int(X), int(Y), int(X + W), int(Y + H)};
    for (size_t n = m_rects.size(); n-- > 0;) {
        ScreenRect& p = m_rects[n];
        if (r.left >= p.left && r.right <= p.right && r.top >= p.top && r.bottom <= p.bottom)
            return;
        if (r.left <= p.left && r.right >= p.right && r.top <= p.top && r.bottom >= p.bottom) {
            p = r;
            return;
        }
        if (r.top == p.top && r.bottom == p.bottom) {
            if (p.left < r.left && r.left <= p.right) {
                p.right = r.right;
                return;
            }
            if (r.left < p.left && p.left <= r.right) {
                p.left = r.left;
                return;
            }
        }
    }
    // Reserve once so a frame's adds do not allocate after the first frames.
    if (m_rects.capacity() == 0) m_rects.reserve(256);
    m_rects.push_back(r);
}

bool DirtyRectList::Get(int index, ScreenRect& out) const {
    if (index < 0 || index >= Count()) return false;
    out = m_rects[index];
    return true;
}

DirtyRectList& DirtyRects() {
    static DirtyRectList list;
    return list;
}

}  // namespace vorn

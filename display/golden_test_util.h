// SPDX-License-Identifier: MIT
// Exact comparison of rendered surfaces with committed PNG images under
// display/testdata. Set VORN_UPDATE_GOLDENS=1 to (re)write them (VORN_GOLDEN_DIR
// names another folder).
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <string>

#include "display/rasterizer.h"
#include "tests/kit/source_root.h"

namespace vorn::testing {

inline QImage ToImage(const Surface& s, int x = 0, int y = 0, int w = -1, int h = -1) {
    if (w < 0) w = s.width - x;
    if (h < 0) h = s.height - y;
    QImage img(w, h, QImage::Format_RGB32);
    for (int r = 0; r < h; ++r) {
        auto* line = reinterpret_cast<uint32_t*>(img.scanLine(r));
        for (int c = 0; c < w; ++c) line[c] = s.At(x + c, y + r) | 0xFF000000u;
    }
    return img;
}

// Compares the region with testdata/<name>.png, pixel for pixel.
inline ::testing::AssertionResult MatchesGolden(const Surface& s, const std::string& name,
                                                int x = 0, int y = 0, int w = -1, int h = -1) {
    const QImage got = ToImage(s, x, y, w, h);
    const char* dir = std::getenv("VORN_GOLDEN_DIR");  // to write into a source tree elsewhere
    const std::string path =
        (dir && *dir ? std::string(dir) : kit::SourcePath("display/testdata")) + "/" + name +
        ".png";
    if (const char* up = std::getenv("VORN_UPDATE_GOLDENS"); up && *up == '1') {
        if (!got.save(QString::fromStdString(path), "PNG", 9))
            return ::testing::AssertionFailure() << "cannot write " << path;
        return ::testing::AssertionSuccess();
    }
    QImage want(QString::fromStdString(path));
    const std::string actual = "/tmp/vorn-golden-" + name + ".png";
    got.save(QString::fromStdString(actual), "PNG");
    if (want.isNull())
        return ::testing::AssertionFailure()
               << "missing golden " << path << " (actual in " << actual << ")";
    want = want.convertToFormat(QImage::Format_RGB32);
    if (want.size() != got.size())
        return ::testing::AssertionFailure() << "size differs from " << path;
    int diffs = 0, fx = -1, fy = -1;
    for (int r = 0; r < got.height(); ++r)
        for (int c = 0; c < got.width(); ++c)
            if (got.pixel(c, r) != want.pixel(c, r)) {
                if (diffs++ == 0) {
                    fx = c;
                    fy = r;
                }
            }
    if (diffs == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << diffs << " pixels differ from " << path << ", first at (" << fx << ", " << fy
           << "); actual in " << actual;
}

}  // namespace vorn::testing

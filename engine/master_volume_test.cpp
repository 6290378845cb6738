// SPDX-License-Identifier: MIT
#include "engine/master_volume.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(MasterVolumeTest, CommandScalesTheSystemVolume) {
    struct Case {
        int volume, param, expected;
    } cases[] = {
        {40000, 256, 40000},                       // unchanged
        {40000, 128, 20000},                       // halved
        {500, 512, 1000},                          // raising a low volume starts from 1000
        {500, 128, 250},                           // lowering works from any value
        {1000, 512, 2000},   {60000, 512, 65535},  // clamped to the control's range
        {-1, 256, -1},                             // no mixer: nothing to set
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaledSystemVolume(c.volume, c.param), c.expected) << c.volume << " " << c.param;
}

TEST(MasterVolumeTest, ReadsAValueOrMinusOne) {
    // The machine may or may not have a mixer; either answer is in range.
    int v = GetSystemVolume();
    EXPECT_TRUE(v == -1 || (v >= 0 && v <= 65535)) << v;
}

}  // namespace
}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "platform/zero_pages.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorn {
namespace {

TEST(ZeroPagesTest, ZeroUntilWrittenAndZeroAgainAfterClear) {
    constexpr size_t kBytes = 200 * 1024 + 12;  // not a whole number of pages
    ZeroPages pages(kBytes);
    ASSERT_NE(pages.Data(), nullptr);
    EXPECT_EQ(pages.Size(), kBytes);
    auto* bytes = static_cast<uint8_t*>(pages.Data());
    for (size_t i = 0; i < kBytes; i += 4093) EXPECT_EQ(bytes[i], 0) << i;
    bytes[0] = 1;
    bytes[kBytes / 2] = 2;
    bytes[kBytes - 1] = 3;
    pages.Clear();
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[kBytes / 2], 0);
    EXPECT_EQ(bytes[kBytes - 1], 0);
    bytes[7] = 9;  // still writable after the clear
    EXPECT_EQ(bytes[7], 9);
}

}  // namespace
}  // namespace vorn

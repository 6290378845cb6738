// SPDX-License-Identifier: MIT
#include "engine/io/ring_buffer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vorn {
namespace {

TEST(RingBuffer, EmptyRingAndZeroWrites) {
    RingBuffer r;
    EXPECT_EQ(r.FreeBytes(), 0);
    EXPECT_EQ(r.BufferedBytes(), 0);
    int32_t idx = -1;
    EXPECT_EQ(r.FindByte(0, &idx), 0);
    ASSERT_TRUE(r.Allocate(16));
    EXPECT_EQ(r.FreeBytes(), 16);
    EXPECT_EQ(r.Write("x", 0), 1);
    EXPECT_EQ(r.BufferedBytes(), 0);
    EXPECT_EQ(r.FindByte('x', &idx), 0);
}

TEST(RingBuffer, OneByteAlwaysStaysFree) {
    RingBuffer r;
    ASSERT_TRUE(r.Allocate(16));
    std::vector<uint8_t> block(16, 7);
    EXPECT_EQ(r.Write(block.data(), 16), 0);  // exactly the free bytes: refused
    EXPECT_EQ(r.BufferedBytes(), 0);
    EXPECT_EQ(r.Write(block.data(), 15), 1);
    EXPECT_EQ(r.FreeBytes(), 1);
    EXPECT_EQ(r.Write(block.data(), 1), 0);
}

TEST(RingBuffer, WrapsAroundAndKeepsOrder) {
    RingBuffer r;
    ASSERT_TRUE(r.Allocate(10));
    uint8_t out[10];
    ASSERT_EQ(r.Write("abcdef", 6), 1);
    ASSERT_EQ(r.Read(out, 4), 1);        // read position 4
    ASSERT_EQ(r.Write("ghijkl", 6), 1);  // wraps
    EXPECT_EQ(r.BufferedBytes(), 8);
    uint8_t b = 0;
    EXPECT_EQ(r.PeekByte(7, &b), 1);
    EXPECT_EQ(b, 'l');
    EXPECT_EQ(r.PeekByte(8, &b), 0);
    int32_t idx = -1;
    EXPECT_EQ(r.FindByte('k', &idx), 1);
    EXPECT_EQ(idx, 6);
    EXPECT_EQ(r.Read(out, 9), 0);  // more than buffered: nothing changes
    EXPECT_EQ(r.BufferedBytes(), 8);
    ASSERT_EQ(r.Read(nullptr, 2), 1);  // skip "ef"
    ASSERT_EQ(r.Read(out, 6), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "ghijkl");
    EXPECT_EQ(r.FreeBytes(), 10);
}

TEST(RingBuffer, FreeLeavesItUsable) {
    RingBuffer r;
    ASSERT_TRUE(r.Allocate(8, true));
    EXPECT_NE(r.spare, nullptr);
    r.Write("abc", 3);
    r.Free();
    EXPECT_EQ(r.size, 0);
    EXPECT_EQ(r.buffer, nullptr);
    EXPECT_EQ(r.Write("abc", 3), 0);
    ASSERT_TRUE(r.Allocate(8));
    EXPECT_EQ(r.Write("abc", 3), 1);
}

TEST(RingBuffer, OneWriterOneReaderKeepEveryByte) {
    RingBuffer r;
    ASSERT_TRUE(r.Allocate(1024));
    constexpr int kBlocks = 20000;
    std::thread writer([&] {
        for (int i = 0; i < kBlocks;) {
            uint8_t block[7];
            for (int k = 0; k < 7; ++k) block[k] = static_cast<uint8_t>(i + k);
            if (r.Write(block, 7))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    int bad = 0;
    for (int i = 0; i < kBlocks;) {
        uint8_t block[7];
        if (!r.Read(block, 7)) {
            std::this_thread::yield();
            continue;
        }
        for (int k = 0; k < 7; ++k) bad += block[k] != static_cast<uint8_t>(i + k);
        ++i;
    }
    writer.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace vorn

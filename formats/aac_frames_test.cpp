// SPDX-License-Identifier: MIT
#include "formats/aac_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "formats/pcm_s16.h"

namespace vorn::formats {
namespace {

TEST(AacFrames, ConfigurationsDecideTheRateAndWhatIsRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> config;
        bool accepted;
        int rate;  // the rate the stream plays at
    } cases[] = {
        {"LC 44.1 kHz stereo", {0x12, 0x10}, true, 44100},
        // Nothing said about SBR at a low rate: it may hide there, so doubled.
        {"LC 22.05 kHz mono", {0x13, 0x88}, true, 44100},
        // The same with SBR said to be absent (as ffmpeg writes it): as it is.
        {"LC 22.05 kHz, SBR absent", {0x13, 0x88, 0x56, 0xE5, 0x00}, true, 22050},
        {"LC 22.05 kHz, SBR to 44.1", {0x13, 0x90, 0x56, 0xE5, 0xA0}, true, 44100},
        {"HE-AAC 22.05 to 44.1 kHz", {0x2B, 0x92, 0x08, 0x00}, true, 44100},
        {"LC 48 kHz, SBR not said", {0x11, 0x90}, true, 48000},
        {"ALAC cookie", {0x00, 0x00, 0x00, 0x24, 'a', 'l', 'a', 'c'}, false, 0},
        {"reserved rate index", {0x16, 0x90}, false, 0},
        {"eight channel configurations", {0x12, 0x40}, false, 0},
        {"one byte", {0x12}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AacStreamInfo info;
        ASSERT_EQ(ParseAudioSpecificConfig(c.config.data(), c.config.size(), &info), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(AacOutputRate(info), c.rate);
        }
    }
}

TEST(AacFrames, AdtsHeadersGiveTheFrameAndTheDoubledLowRates) {
    // LC, 22.05 kHz, mono, 371 bytes.
    const uint8_t lowRate[7] = {0xFF, 0xF1, 0x5C, 0x40, 0x2E, 0x7F, 0xFC};
    AacStreamInfo info;
    int length = 0;
    ASSERT_TRUE(ParseAdtsHeader(lowRate, sizeof lowRate, &info, &length));
    EXPECT_EQ(length, 371);
    EXPECT_EQ(info.channelConfig, 1);
    EXPECT_EQ(AacOutputRate(info), 44100);
    const uint8_t noSync[7] = {0xFF, 0x01, 0x5C, 0x40, 0x2E, 0x7F, 0xFC};
    EXPECT_FALSE(ParseAdtsHeader(noSync, sizeof noSync, &info, &length));
    EXPECT_FALSE(ParseAdtsHeader(lowRate, 6, &info, &length));
}

TEST(AacFrames, DoublingKeepsATonesPitchAndLevel) {
    Upsampler2x up;
    const int n = 4096;
    std::vector<float> in(n), out(2 * n);
    for (int i = 0; i < n; ++i)
        in[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000 * i / 22050.0));
    up.Run(in.data(), n / 2, out.data());
    up.Run(in.data() + n / 2, n / 2, out.data() + n);
    // Past the filter's start, the doubled tone is the tone at twice the rate.
    double err = 0;
    for (int j = 512; j < 2 * n; ++j) {
        double t = (j - Upsampler2x::kDelay) / 44100.0;
        err = std::max(err, std::abs(out[j] - 0.5 * std::sin(2 * M_PI * 1000 * t)));
    }
    EXPECT_LT(err, 0.005);
}

TEST(AacFrames, FloatsBecomeRoundedClippedStereo) {
    // Eleven values: the vector loop and its tail both see every case.
    const float left[11] = {0.0f,  1.5f / 32768, 2.5f / 32768, -1.5f / 32768, 1.0f,  2.0f,
                            -1.0f, -3.0f,        0.25f,        -0.5f,         0.999f};
    float right[11];
    for (int i = 0; i < 11; ++i) right[i] = -left[i];
    const int16_t expectLeft[11] = {0, 2, 2, -2, 32767, 32767, -32768, -32768, 8192, -16384, 32735};
    int16_t out[22];
    InterleaveToS16(left, right, 11, out);
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[2 * i], expectLeft[i]);
        EXPECT_EQ(out[2 * i + 1],
                  std::clamp(-static_cast<int>(std::lrint(left[i] * 32768.0)), -32768, 32767));
    }
}

}  // namespace
}  // namespace vorn::formats

// SPDX-License-Identifier: MIT
// drawfir through the player's real plug-in host: copied into a temporary
// "dsp" folder and found by ScanDspPlugins; effects alone are made from the
// record the plug-in exports, as the host reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/dsp/dsp_bus.h"
#include "engine/dsp/dsp_registry.h"
#include "engine/dsp/test_buses.h"
#include "engine/dsp/xdsp.h"
#include "platform/dynamic_library.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

struct EffectDeleter {
    void operator()(XDsp* e) const {
        e->Close();
        delete e;
    }
};
using Effect = std::unique_ptr<XDsp, EffectDeleter>;
using testing_dsp::ConfigureDspBuses;
using testing_dsp::GetDspBus;

class DrawFirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home.path() + "dsp");
        std::filesystem::copy_file(VORN_DRAWFIR_PATH, home.path() + "dsp/drawfir.so");
        setenv("VORN_DATA_DIR", home.path().c_str(), 1);  // only our copy is found
        ResetDspRegistry();
        ASSERT_GE(ScanDspPlugins(0), 1);
        for (int i = 0; i < GetDspEffectCount(); ++i)
            if (std::string(GetDspEffectName(i)) == "FIR") index = i;
        ASSERT_GT(index, 0);
    }
    Effect Create() {
        if (!plugin.IsOpen())
            EXPECT_TRUE(plugin.Open(home.path() + "dsp/drawfir.so")) << plugin.Error();
        const auto get = plugin.Function<GetXDspInformationFn>(kGetXDspInformationName);
        EXPECT_NE(get, nullptr);
        const XDspInformation* records = get ? get(0) : nullptr;
        EXPECT_NE(records, nullptr);
        if (!records) return nullptr;
        Effect e(records[0].factory());
        EXPECT_TRUE(e);
        EXPECT_TRUE(e->SetFormat(44100, 16, 2));
        EXPECT_TRUE(e->Open());
        return e;
    }
    static std::vector<int16_t> Run(XDsp& e, const std::vector<int16_t>& in) {
        std::vector<int16_t> out(in.size());
        e.Process(out.data(), in.data(), int(in.size() / 2), int(in.size() / 2));
        return out;
    }

    kit::TempHome home;
    int index = -1;
    DynamicLibrary plugin;  // after home: closed before its folder goes
};

TEST_F(DrawFirTest, RegistersWithItsNames) {
    EXPECT_STREQ(GetDspParam1Name(index), "TIME");
    EXPECT_STREQ(GetDspParam2Name(index), "LEVEL");
    Effect e = Create();
    int params = 0;
    EXPECT_TRUE(e->GetInfo(1, &params));
    EXPECT_EQ(params, 2);
    EXPECT_FALSE(e->GetInfo(0, &params));
}

TEST_F(DrawFirTest, PassesItsInputAfterOpenThenAQuarterImpulseAfter64Frames) {
    Effect e = Create();
    std::vector<int16_t> in(2 * 200);
    for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t((i * 7919) % 60000 - 30000);
    EXPECT_EQ(Run(*e, in), in);
    std::vector<int16_t> inPlace = in;
    Effect g = Create();
    g->Process(inPlace.data(), inPlace.data(), 200, 200);
    EXPECT_EQ(inPlace, in);

    Effect f = Create();
    const int tap0[2] = {0, 0x8000};   // tap 0 = 0: no tap left
    const int tap64[2] = {0x8000, 0};  // tap 64 = 1024, a quarter of unity
    f->SetParam(0, tap0);
    f->SetParam(0, tap64);
    std::vector<int16_t> impulse(2 * 100, 0);
    impulse[0] = 16000;
    impulse[1] = -8000;
    const std::vector<int16_t> out = Run(*f, impulse);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(out[2 * i], i == 64 ? 4000 : 0) << i;
        EXPECT_EQ(out[2 * i + 1], i == 64 ? -2000 : 0) << i;
    }
}

TEST_F(DrawFirTest, TapsFromThePadAndTheSweepBack) {
    Effect e = Create();
    int out[2];
    // Sixty-four reads after Open report taps 1..64, untouched ones at the centre.
    for (int i = 1; i <= 64; ++i) {
        e->GetParam(0, out);
        EXPECT_EQ(out[0], i * 512);
        EXPECT_EQ(out[1], 0x8000);
    }
    for (int i = 65; i < 128; ++i) e->GetParam(0, out);
    e->GetParam(0, out);  // the 128th read wraps to tap 0
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);  // the unit tap, beyond the pad's top, shows at the top

    const int outside[2] = {0x10000, 0};  // k = 128: out of range, nothing changes
    e->SetParam(0, outside);
    const int tap0[2] = {511, 0x10000};  // tap 0 = -1024
    e->SetParam(0, tap0);
    for (int i = 0; i < 127; ++i) e->GetParam(0, out);
    e->GetParam(0, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0x8000 + 1024 * 32);
    std::vector<int16_t> impulse(2 * 4, 0);
    impulse[0] = 8192;
    EXPECT_EQ(Run(*e, impulse)[0], -2048);
    // Values outside the pad's range do not overflow.
    const int wild[2] = {0, INT32_MIN};
    e->SetParam(0, wild);
    const int wild2[2] = {0, INT32_MAX};
    e->SetParam(0, wild2);
}

TEST_F(DrawFirTest, ChannelsAreIndependentAndSumsSaturate) {
    Effect e = Create();
    for (int k = 0; k < 128; ++k) {
        const int full[2] = {k * 512, 0};  // every tap at +1024
        e->SetParam(0, full);
    }
    std::vector<int16_t> in(2 * 300, 0);
    for (int i = 0; i < 300; ++i) in[2 * i] = 32767;  // left only, full scale
    const std::vector<int16_t> out = Run(*e, in);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(out[2 * i + 1], 0) << i;
    // 128 x 32767 x 1024 overflows 32 bits; the 64-bit sum saturates cleanly.
    EXPECT_EQ(out[2 * 299], 32767);
    EXPECT_EQ(out[0], (32767LL * 1024) >> 12);
    EXPECT_EQ(out[2], (2 * 32767LL * 1024) >> 12);
}

// Chosen in a slot after the bus, or around the play list, it passes the
// sound as its curve (tap 0 at unity) says.
TEST_F(DrawFirTest, RunsInABusAndExportsOneSymbol) {
    std::vector<int16_t> sine(2 * 512);
    for (int i = 0; i < 512; ++i)
        sine[size_t(2 * i)] = sine[size_t(2 * i + 1)] =
            int16_t(std::lround(12000 * std::sin(2 * M_PI * 441 * i / 44100.0)));
    for (const int bus : {kDspBusFinal, kDspBusMainA}) {
        SCOPED_TRACE(bus);
        ConfigureDspBuses(44100);
        AssignDspEffect(DspSlotCode(bus, 0), index);
        std::vector<int16_t> block;
        auto pass = [&] {
            block = sine;
            if (bus == kDspBusMainA) {
                GetDspBus(bus).ProcessSource(block.data(), 512, [&](int16_t* b, int n) {
                    std::copy(sine.begin(), sine.begin() + 2 * n, b);
                });
            } else {
                GetDspBus(bus).SetFrameCounts(512);
                GetDspBus(bus).Process(block.data(), int(block.size() * 2), block.data(),
                                       int(block.size() * 2));
            }
        };
        pass();  // the first block fades from the dry sound into the effect's
        EXPECT_EQ(GetDspSlotEffect(DspSlotCode(bus, 0)), index);
        pass();
        EXPECT_EQ(block, sine);
        AssignDspEffect(DspSlotCode(bus, 0), 0);
        pass();
    }

    const std::string cmd = std::string("nm -D --defined-only ") + VORN_DRAWFIR_PATH;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        symbols.push_back(s.substr(s.rfind(' ') + 1));
    }
    pclose(p);
    EXPECT_EQ(symbols, std::vector<std::string>{"GetXDspInformation"});
}

}  // namespace
}  // namespace vorn

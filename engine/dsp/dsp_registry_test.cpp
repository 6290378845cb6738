// SPDX-License-Identifier: MIT
#include "engine/dsp/dsp_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/dsp/builtin_effects.h"
#include "engine/dsp/dsp_bus.h"
#include "engine/dsp/test_buses.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/tones.h"

namespace vorn {
namespace {

using testing_dsp::ConfigureDspBuses;
using testing_dsp::GetDspBus;
using testing_dsp::IsDspBusActive;

std::vector<std::string> s_printed;
std::vector<unsigned> s_colours;

void Capture(const std::string& line, unsigned colour) {
    s_printed.push_back(line);
    s_colours.push_back(colour);
}

int s_otherCalls = 0;
XDsp* MakeNothing() { return nullptr; }
XDsp* MakeOther() {
    ++s_otherCalls;  // keeps the two factories distinct functions
    return nullptr;
}

class DspRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigureDspBuses(44100);
        ResetDspRegistry();
        s_printed.clear();
        s_colours.clear();
        SetDspRegistryPrinter(Capture);
        // Only the test's own "dsp" folder is searched.
        m_data = MakeTempFolder("vorn-dspdata");
        setenv("VORN_DATA_DIR", m_data.c_str(), 1);
    }
    void TearDown() override {
        ConfigureDspBuses(44100);
        ScanDspPlugins(1);
        ResetDspRegistry();
        SetDspRegistryPrinter(nullptr);
        unsetenv("VORN_DATA_DIR");
        RemovePath(m_data);
    }
    // Processes FINAL once in place over a constant block; answers its last
    // left sample (past the fade-in of an effect just brought in).
    static int RunFinal(int16_t value) {
        auto block = kit::StereoConstant(512, value, value);
        GetDspBus(kDspBusFinal).SetFrameCounts(512);
        GetDspBus(kDspBusFinal).Process(block.data(), 2048, block.data(), 2048);
        return block[1022];
    }
    void InstallPlugin(const kit::TempHome& home) {
        ASSERT_TRUE(MakeFolders(home.file("dsp")));
        std::filesystem::copy_file(VORN_TEST_DSP_PLUGIN, home.file("dsp/testgain.so"));
        // Not a library: skipped without a word.
        ASSERT_TRUE(kit::WriteBytes(home.file("dsp/junk.so"), "not an ELF file"));
        ASSERT_TRUE(kit::WriteBytes(home.file("dsp/readme.txt"), "ignored"));
    }

    std::string m_data;
};

TEST_F(DspRegistryTest, BuiltinsAndTheirNames) {
    EXPECT_EQ(ResetDspRegistry(), 8);
    EXPECT_EQ(GetDspEffectCount(), 8);
    const char* names[] = {"NULL", "RLC", "Echo", "Flanger", "Scratch", "Delay", "Retrig", "Dist"};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(GetDspEffectName(i), names[i]);
    EXPECT_STREQ(GetDspParam1Name(1), "FREQ");
    EXPECT_STREQ(GetDspParam2Name(1), "GUMMA");
    EXPECT_STREQ(GetDspParam1Name(0), "");
    EXPECT_EQ(GetDspParam2Name(0), nullptr);
    EXPECT_STREQ(GetDspEffectName(-1), "MIXER");
    EXPECT_STREQ(GetDspParam1Name(-1), "FIR-VOL");
    EXPECT_STREQ(GetDspParam2Name(-1), "IIR-VOL");
    EXPECT_EQ(GetDspEffectName(8), nullptr);
    EXPECT_EQ(GetDspEffectName(-2), nullptr);
}

TEST_F(DspRegistryTest, RegisteringAppendsReplacesByNameAndRefusesNull) {
    XDspInformation fresh{MakeNothing, 0, "Fresh\0A\0B"};
    XDspInformation again{MakeOther, 0, "Fresh\0C\0D"};
    XDspInformation echo{MakeOther, 0, "Echo\0X\0Y"};
    XDspInformation lower{MakeOther, 0, "echo\0X\0Y"};
    XDspInformation null{MakeOther, 0, "NULL\0\0"};
    XDspInformation noFactory{nullptr, 0, "Nothing\0\0"};
    XDspInformation noNames{MakeOther, 0, nullptr};

    EXPECT_EQ(RegisterDspEffect(nullptr), -1);
    EXPECT_EQ(RegisterDspEffect(&null), -1);
    EXPECT_EQ(RegisterDspEffect(&noFactory), -1);
    EXPECT_EQ(RegisterDspEffect(&noNames), -1);
    EXPECT_EQ(GetDspEffectCount(), 8);

    EXPECT_EQ(RegisterDspEffect(&fresh), 0);
    EXPECT_EQ(GetDspEffectCount(), 9);
    EXPECT_EQ(RegisterDspEffect(&again), 8);
    EXPECT_STREQ(GetDspParam1Name(8), "C");
    EXPECT_EQ(RegisterDspEffect(&echo), 2);
    EXPECT_STREQ(GetDspParam1Name(2), "X");
    // A slot given the entry makes its effect with the replacing factory.
    const int calls = s_otherCalls;
    AssignDspEffect(DspSlotCode(kDspBusFinal, 0), 2);
    EXPECT_EQ(s_otherCalls, calls + 1);
    EXPECT_EQ(RegisterDspEffect(&lower), 0);  // names compare with case
    EXPECT_EQ(GetDspEffectCount(), 10);

    // The empty entry stays first.
    EXPECT_STREQ(GetDspEffectName(0), "NULL");
}

TEST_F(DspRegistryTest, UnloadEmptiesSlotsFirstThenResets) {
    XDspInformation fresh{MakeNothing, 0, "Fresh\0A\0B"};
    RegisterDspEffect(&fresh);
    AssignDspEffect(DspSlotCode(kDspBusFinal, 0), 2);
    RunFinal(100);
    EXPECT_EQ(GetDspSlotEffect(DspSlotCode(kDspBusFinal, 0)), 2);

    UnloadDspPlugins();  // empties the slot, keeps the registry
    EXPECT_EQ(GetDspEffectCount(), 9);
    RunFinal(100);
    EXPECT_EQ(GetDspSlotEffect(DspSlotCode(kDspBusFinal, 0)), 0);
    UnloadDspPlugins();  // now everything is empty: reset
    EXPECT_EQ(GetDspEffectCount(), 8);
}

TEST_F(DspRegistryTest, HostLoadsReplacesAndRefusesPluginRecords) {
    kit::TempHome home;
    InstallPlugin(home);
    EXPECT_EQ(ScanDspPlugins(0), 2);  // testgain.so and junk.so
    ASSERT_EQ(s_printed.size(), 3u);
    EXPECT_EQ(s_printed[0], "testgain.so::TestGain...loaded\n");
    EXPECT_EQ(s_printed[1], "testgain.so::Echo...reloaded\n");
    EXPECT_EQ(s_printed[2], "testgain.so::NULL...failed\n");
    EXPECT_EQ(s_colours[0], 0xF000u);

    EXPECT_EQ(GetDspEffectCount(), 9);
    EXPECT_STREQ(GetDspEffectName(0), "NULL");
    EXPECT_STREQ(GetDspEffectName(2), "Echo");
    EXPECT_STREQ(GetDspEffectName(8), "TestGain");
    EXPECT_STREQ(GetDspParam1Name(8), "GAIN");

    // The plug-in's effects run in the slots: TestGain halves, its Echo inverts.
    AssignDspEffect(DspSlotCode(kDspBusFinal, 0), 8);
    EXPECT_EQ(RunFinal(1000), 500);
    int p[2] = {0x10000, 0};
    SetDspSlotParam(DspSlotCode(kDspBusFinal, 0), 0, p);
    GetDspSlotParam(DspSlotCode(kDspBusFinal, 0), 0, p);
    EXPECT_EQ(p[0], 0x10000);
    EXPECT_EQ(RunFinal(1000), 2000);
    AssignDspEffect(DspSlotCode(kDspBusFinal, 0), 2);
    EXPECT_EQ(RunFinal(1000), -1000);

    // Loading again replaces its own records by name.
    s_printed.clear();
    ScanDspPlugins(0);
    EXPECT_EQ(GetDspEffectCount(), 9);
    ASSERT_EQ(s_printed.size(), 3u);
    EXPECT_EQ(s_printed[0], "testgain.so::TestGain...reloaded\n");

    // An effect in a slot keeps its library; emptying the slots releases it.
    s_printed.clear();
    ScanDspPlugins(1);
    EXPECT_TRUE(s_printed.empty());
    UnloadDspPlugins();
    RunFinal(1000);
    EXPECT_EQ(GetDspSlotEffect(DspSlotCode(kDspBusFinal, 0)), 0);
    EXPECT_TRUE(s_printed.empty());
    // Loaded once, released once.
    UnloadDspPlugins();
    ASSERT_EQ(s_printed.size(), 1u);
    EXPECT_EQ(s_printed[0], "testgain.so...Release\n");
    EXPECT_EQ(GetDspEffectCount(), 8);
    EXPECT_STREQ(GetDspEffectName(2), "Echo");
    // The built-in Echo is back: the plug-in's inverted.
    AssignDspEffect(DspSlotCode(kDspBusFinal, 0), 2);
    EXPECT_NE(RunFinal(1000), -1000);
}

TEST_F(DspRegistryTest, PendingPluginAssignmentKeepsItsLibraryLoaded) {
    kit::TempHome home;
    InstallPlugin(home);
    ScanDspPlugins(0);
    ASSERT_EQ(GetDspEffectCount(), 9);
    // Assigned but not yet swapped in (FINAL) or never swapped in (MAIN-B).
    AssignDspEffect(DspSlotCode(kDspBusFinal, 3), 8);
    AssignDspEffect(DspSlotCode(kDspBusMainB, 1), 8);
    s_printed.clear();
    ScanDspPlugins(1);
    EXPECT_TRUE(s_printed.empty()) << "nothing released";
    // The factory still points at loaded code.
    EXPECT_EQ(RunFinal(1000), 500);

    UnloadDspPlugins();  // clears the FINAL effect and the MAIN-B assignment
    RunFinal(1000);
    UnloadDspPlugins();
    ASSERT_EQ(s_printed.size(), 1u);
    EXPECT_EQ(s_printed[0], "testgain.so...Release\n");
}

// Deleted, it checks from another thread that the registry can be read: the
// registry's lock is not held while plug-in code runs.
struct ProbeResult {
    int deleted = 0;
    int registryBusy = 0;
};
ProbeResult s_probe;
class Probe final : public XDsp {
public:
    ~Probe() override {
        struct Wait {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
        };
        auto wait = std::make_shared<Wait>();
        std::thread reader([wait] {
            GetDspEffectCount();
            std::lock_guard<std::mutex> lock(wait->m);
            wait->done = true;
            wait->cv.notify_all();
        });
        bool done = false;
        {
            std::unique_lock<std::mutex> lock(wait->m);
            done = wait->cv.wait_for(lock, std::chrono::seconds(10), [&] { return wait->done; });
        }
        ++s_probe.deleted;
        if (done) {
            reader.join();
        } else {
            // Blocked on the registry: it ends once the lock is let go.
            ++s_probe.registryBusy;
            reader.detach();
        }
    }
};
XDsp* MakeProbe() { return new Probe; }

TEST_F(DspRegistryTest, RetiredEffectsAreDeletedWithoutTheRegistryLock) {
    XDspInformation probe{MakeProbe, 0, "Probe\0A\0B"};
    RegisterDspEffect(&probe);
    const int index = GetDspEffectCount() - 1;
    const int code = DspSlotCode(kDspBusFinal, 0), other = DspSlotCode(kDspBusFinal, 1);
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"SetDspSlotEffect", [&] { SetDspSlotEffect(other, 0, nullptr); }},
        {"AssignDspEffect", [&] { AssignDspEffect(other, 0); }},
        {"ScanDspPlugins", [] { ScanDspPlugins(1); }},
    };
    for (const auto& [name, call] : calls) {
        AssignDspEffect(code, index);
        RunFinal(100);
        AssignDspEffect(code, 0);
        RunFinal(100);  // faded out: waits to be deleted
        s_probe = {};
        call();
        EXPECT_EQ(s_probe.deleted, 1) << name;
        EXPECT_EQ(s_probe.registryBusy, 0) << name;
    }
}

TEST_F(DspRegistryTest, NoPluginFolderFindsNothing) {
    kit::TempHome home;
    EXPECT_EQ(ScanDspPlugins(0), 0);
    EXPECT_EQ(GetDspEffectCount(), 8);
    EXPECT_TRUE(s_printed.empty());
}

TEST(DspDynamicLibrary, OpensLooksUpAndReportsFailures) {
    DynamicLibrary missing;
    EXPECT_FALSE(missing.Open("/nonexistent/libnothing.so"));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(missing.Error().empty());
    EXPECT_EQ(missing.Symbol("GetXDspInformation"), nullptr);

    DynamicLibrary plugin(VORN_TEST_DSP_PLUGIN);
    ASSERT_TRUE(plugin.IsOpen()) << plugin.Error();
    auto get = plugin.Function<GetXDspInformationFn>(kGetXDspInformationName);
    ASSERT_NE(get, nullptr);
    EXPECT_STREQ(get(0)[0].names, "TestGain");
    // Symbols are hidden except the one export.
    EXPECT_EQ(plugin.Symbol("_ZN12_GLOBAL__N_18MakeGainEv"), nullptr);
    DynamicLibrary moved = std::move(plugin);
    EXPECT_FALSE(plugin.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
}

}  // namespace
}  // namespace vorn

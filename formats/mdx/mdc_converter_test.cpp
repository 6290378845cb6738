// SPDX-License-Identifier: MIT
#include "formats/mdx/mdc_converter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "tests/kit/mdx_builder.h"

namespace vorn::mdx {
namespace {

std::string Convert(const std::string& mdc) {
    const std::vector<uint8_t> out =
        ConvertMdcToMdx(reinterpret_cast<const uint8_t*>(mdc.data()), mdc.size());
    return std::string(out.begin(), out.end());
}

// Track i of a converted MDX (up to the next track or the voices).
std::string Track(const std::string& mdx, int i) {
    const size_t body = mdx.find('\x1A') + mdx.substr(mdx.find('\x1A')).find('\0') + 1;
    auto word = [&](size_t at) {
        return size_t(uint8_t(mdx[body + at]) << 8 | uint8_t(mdx[body + at + 1]));
    };
    const size_t from = word(2 + 2 * size_t(i));
    const size_t to = i < 15 ? word(4 + 2 * size_t(i)) : word(0);
    return mdx.substr(body + from, to - from);
}

std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

TEST(MdcConverter, TitleLineAndEmptyChannels) {
    const std::string mdx = Convert(kit::BuildMdc({}, {}, "", ""));
    ASSERT_FALSE(mdx.empty());
    EXPECT_EQ(mdx.substr(0, 4), std::string("\r\n\x1A\0", 4));
    // No table entry: only the end; track 0 starts in PCM8 mode.
    EXPECT_EQ(Track(mdx, 0), B({0xE8, 0xF1, 0x00}));
    for (int i = 1; i < 16; ++i) EXPECT_EQ(Track(mdx, i), B({0xF1, 0x00})) << i;

    const std::string named = Convert(kit::BuildMdc({}, {}, "Song", "bank"));
    EXPECT_EQ(named.substr(0, 12), std::string("Song\r\n\x1A"
                                               "bank\0",
                                               12));
}

TEST(MdcConverter, EventsTranslateToTheirGoldenBytes) {
    std::string deepLoops, deepLoopsMdx;
    for (int i = 0; i < 33; ++i) deepLoops += B({0x88, 2, 0});
    for (int i = 0; i < 32; ++i) deepLoopsMdx += B({0xF6, 2, 0});
    struct Case {
        const char* what;
        std::string events;
        std::string track;  // MDX track 0 after the PCM8 byte
    } cases[] = {
        {"300-clock note in two pieces joined by a tie", B({0x81, 69, 0x82, 0x2C, 0xFE, 0, 0}),
         B({0xF7, 0xB6, 0xFF, 0xB6, 43, 0xF1, 0})},
        {"tempo 120 is timer B 216", B({0xF0, 0, 120, 0xFE, 0, 0}), B({0xFF, 216, 0xF1, 0})},
        {"loop with an exit",
         B({0x88, 2, 0, 0x81, 69, 1, 0x8A, 0, 0, 0x81, 69, 1, 0x89, 0, 0, 0xFE, 0, 0}),
         B({0xF6, 2, 0, 0xB6, 0, 0xF4, 0, 3, 0xB6, 0, 0xF5, 0xFF, 0xF6, 0xF1, 0})},
        {"note with volume, step longer than gate", B({69, 0x40, 8, 6, 0xFE, 0, 0}),
         B({0xFB, 0xBF, 0xB6, 5, 1, 0xF1, 0})},
        {"low notes become the lowest", B({0x81, 3, 2, 0xFE, 0, 0}), B({0x80, 1, 0xF1, 0})},
        {"voice, pan, detune, gate", B({0xE0, 3, 0xA6, 0xF1, 0xAC, 0xFE, 0xAE, 0, 0xFE, 0, 0}),
         B({0xFD, 3, 0xFC, 1, 0xF3, 0xFF, 0xFE, 0xF8, 8, 0xF1, 0})},
        {"loop end without a start ends the track", B({0x89, 0, 0, 0x81, 69, 1, 0xFE, 0, 0}),
         B({0xF1, 0})},
        {"byte outside the event table ends the track", B({0x81, 69, 1, 0x99, 0x81, 69, 1}),
         B({0xB6, 0, 0xF1, 0})},
        {"loop back to the start", B({0x81, 69, 1, 0xFE, 0xFF, 0xFA}),
         B({0xB6, 0, 0xF1, 0xFF, 0xFB})},
        // Step 256 / 8 = 32: period 32 x 4, depth 256 x 256 / 32; off after it.
        {"pitch LFO flushed at a rest, off",
         B({0xC0, 0, 0xC1, 8, 0xC2, 0x01, 0x00, 0x80, 4, 0xFE, 0, 0}),
         B({0xEC, 0, 0x00, 0x80, 0x08, 0x00, 0xEC, 0x80, 3, 0xF1, 0})},
        // Step 64 / 4 = 16: period 16 x 2, depth 64 / 256 for waveform 1.
        {"volume LFO switched on", B({0xC5, 1, 0xC6, 4, 0xC7, 0x40, 0xC5, 0x81, 0xFE, 0, 0}),
         B({0xEB, 0x81, 0xEB, 1, 0x00, 0x20, 0x00, 0x00, 0xF1, 0})},
        // Amount 16 over 8 clocks: 16 x 256 / 8 per step, then the plain part.
        {"portamento over the first part of a note",
         B({0xB8, 0x00, 0x10, 8, 0x81, 69, 16, 0xFE, 0, 0}),
         B({0xF2, 0x02, 0x00, 0xF7, 0xB6, 7, 0xB6, 7, 0xF1, 0})},
        {"LFO delays: a pair in one, kept within 1..255",
         B({0xC4, 10, 0xC9, 10, 0xC9, 0x82, 0x2C, 0xC4, 0, 0xFE, 0, 0}),
         B({0xE9, 10, 0xE9, 0xFF, 0xE9, 1, 0xF1, 0})},
        {"a 33rd nested loop ends the track", deepLoops + B({0xFE, 0, 0}),
         deepLoopsMdx + B({0xF1, 0})},
    };
    for (const Case& c : cases) {
        const std::string mdx = Convert(kit::BuildMdc({{0, c.events}}, {}, "", ""));
        ASSERT_FALSE(mdx.empty()) << c.what;
        EXPECT_EQ(Track(mdx, 0), B({0xE8}) + c.track) << c.what;
    }
}

TEST(MdcConverter, ChannelsAndVoices) {
    const std::string voice(26, '\x11');
    const std::string mdx = Convert(
        kit::BuildMdc({{0x12, B({0x81, 69, 1, 0xFE, 0, 0})}, {0x03, B({0x80, 4, 0xFE, 0, 0})}},
                      {{5, voice}}, "", ""));
    EXPECT_EQ(Track(mdx, 3), B({3, 0xF1, 0}));
    EXPECT_EQ(Track(mdx, 10), B({0xB6, 0, 0xF1, 0}));
    EXPECT_EQ(mdx.substr(mdx.size() - 27), B({5}) + voice);
}

long PeakRssKb() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_maxrss;
}

// Lengths of 2^35 clocks would take gigabytes of MDX: refused within the
// output limit, never built first.
TEST(MdcConverter, HugeLengthsStopAtTheOutputLimit) {
    const std::string huge = B({0xFF, 0xFF, 0xFF, 0xFF, 0x7F});  // 2^35 - 1 clocks
    const struct {
        const char* what;
        std::string events;
    } cases[] = {
        {"rest", B({0x80}) + huge + B({0xFE, 0, 0})},
        {"note", B({0x81, 69}) + huge + B({0xFE, 0, 0})},
        {"note with gate", B({69, 0x40}) + huge + huge + B({0xFE, 0, 0})},
    };
    for (const auto& c : cases) {
        const long before = PeakRssKb();
        EXPECT_TRUE(Convert(kit::BuildMdc({{0, c.events}}, {}, "", "")).empty()) << c.what;
        EXPECT_LT(PeakRssKb() - before, 256 * 1024) << c.what;
    }
}

TEST(MdcConverter, RefusesShortOrForeignFiles) {
    EXPECT_TRUE(Convert(std::string(63, '\0')).empty());
    EXPECT_TRUE(Convert("MDX\x1A" + std::string(80, '\0')).empty());
    // Offsets pointing anywhere only cost tracks, never a crash.
    std::string wild = kit::BuildMdc({{0, B({0x81, 69, 1, 0xFE, 0, 0})}}, {}, "", "");
    for (int at : {16, 20, 24, 28}) wild[size_t(at)] = '\x7F';
    EXPECT_FALSE(Convert(wild).empty());
}

}  // namespace
}  // namespace vorn::mdx

// SPDX-License-Identifier: MIT
#include "shell/settings_pages.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "engine/settings.h"
#include "platform/text.h"

namespace vorn {
namespace {

constexpr const char* kRates[] = {"8000",  "11025", "12000", "16000", "22050",
                                  "24000", "32000", "44100", "48000"};
constexpr const char* kBitrates[] = {"32",  "40",  "48",  "56",  "64",  "80",  "96",
                                     "112", "128", "160", "192", "224", "256", "320"};
constexpr const char* kQualities[] = {
    "0=best (very slow)",    "1", "2=near-best (not too slow)", "3", "4",
    "5=good quality (fast)", "6", "7=ok quality (really fast)", "8", "9=worst"};
constexpr const char* kCaptureBuffers[] = {"50ms",  "100ms", "200ms",  "300ms",  "400ms",
                                           "500ms", "750ms", "1000ms", "1500ms", "2000ms"};

int ChoiceOf(std::span<const char* const> texts, int value, int fallback) {
    for (size_t i = 0; i < texts.size(); ++i)
        if (atoi(texts[i]) == value) return static_cast<int>(i);
    return ChoiceOf(texts, fallback, 0);
}

}  // namespace

std::span<const char* const> EncodeRateTexts() { return kRates; }
std::span<const char* const> EncodeBitrateTexts() { return kBitrates; }
std::span<const char* const> EncodeQualityTexts() { return kQualities; }
std::span<const char* const> CaptureBufferTexts() { return kCaptureBuffers; }

int EncodeRateChoice(int rate) { return ChoiceOf(kRates, rate, 44100); }
int EncodeBitrateChoice(int kbps) { return ChoiceOf(kBitrates, kbps, 128); }
int EncodeQualityChoice(int quality) { return quality < 0 ? 0 : quality > 9 ? 9 : quality; }

int CaptureBufferChoice(int ms) {
    const int count = static_cast<int>(std::size(kCaptureBuffers));
    for (int i = 0; i < count; ++i)
        if (atoi(kCaptureBuffers[i]) >= ms) return i;
    return count - 1;
}

int ReadNumberText(std::string_view text) {
    std::string cut(text.substr(0, 31));
    // As atoi reads it, but a number beyond the int range saturates instead
    // of wrapping (twelve nines made a cross-fade of 0 ms).
    const long long n = strtoll(cut.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(n, INT_MIN, INT_MAX));
}

int CaptureBufferFromText(std::string_view text) {
    int ms = ReadNumberText(text);
    return ms == 0 ? 500 : ms;
}

int SendIntervalFromText(std::string_view text) {
    int bytes = ReadNumberText(text);
    return bytes < 1024 ? 1024 : bytes;
}

int CrossFadeFromText(std::string_view text) {
    int ms = ReadNumberText(text);
    return ms < 0 ? 0 : ms;
}

uint32_t ApplyCastPageFlags(uint32_t stored, uint32_t checked) {
    return (stored & ~kCastPageMask) | (checked & kCastPageMask);
}

std::string StreamTitleFromText(std::string_view text) {
    std::string title(text.substr(0, Utf8CutLength(text, 255)));
    if (!title.empty() && title.back() == '\n') title.pop_back();
    if (!title.empty() && title.back() == '\r') title.pop_back();
    return title;
}

std::string CastingAddress(const std::string& host, int port, const std::string& castId) {
    return "http://" + host + ":" + std::to_string(port) + "/" + castId;
}

}  // namespace vorn

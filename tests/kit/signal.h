// SPDX-License-Identifier: MIT
// Signal checks for rendered audio: peak frequency, RMS envelope, silence,
// channel equality. Work on one channel of interleaved 16-bit PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::kit {

// One channel (0 left, 1 right) of interleaved stereo as doubles in -1..1.
std::vector<double> Channel(const std::vector<int16_t>& interleaved, int channel, int channels = 2);

// The frequency (Hz) with the most energy between lo and hi, searched with a
// Goertzel scan and refined by parabolic interpolation.
double PeakFrequency(const std::vector<double>& x, int rate, double lo = 20, double hi = 20000);
double Rms(const std::vector<double>& x);
// RMS of consecutive windows of `window` samples.
std::vector<double> RmsEnvelope(const std::vector<double>& x, size_t window);
// Pearson correlation of two sequences (cut to the shorter); 0 when flat.
double Correlation(const std::vector<double>& a, const std::vector<double>& b);
// True when no sample exceeds `threshold` in magnitude (16-bit units).
bool IsSilent(const std::vector<int16_t>& interleaved, int threshold = 0);
bool ChannelsEqual(const std::vector<int16_t>& interleaved);
// Samples at full scale (32767 or -32768): where a mix was clipped.
size_t ClippedSamples(const std::vector<int16_t>& interleaved);
// The largest difference between neighbouring samples of one channel
// (16-bit units): a click or a cut shows as a jump far above the music's.
int MaxJump(const std::vector<int16_t>& interleaved, int channel, int channels = 2);

}  // namespace vorn::kit

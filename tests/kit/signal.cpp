// SPDX-License-Identifier: MIT
#include "tests/kit/signal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vorn::kit {

std::vector<double> Channel(const std::vector<int16_t>& s, int channel, int channels) {
    std::vector<double> out;
    out.reserve(s.size() / channels);
    for (size_t i = channel; i < s.size(); i += channels) out.push_back(s[i] / 32768.0);
    return out;
}

namespace {
double GoertzelPower(const std::vector<double>& x, double freq, int rate) {
    double w = 2 * M_PI * freq / rate;
    double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (double v : x) {
        double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}
}  // namespace

double PeakFrequency(const std::vector<double>& x, int rate, double lo, double hi) {
    if (x.empty()) return 0;
    double n = static_cast<double>(x.size());
    double step = static_cast<double>(rate) / n;  // one DFT bin
    if (hi > rate / 2.0) hi = rate / 2.0;
    double best = lo, bestP = -1;
    for (double f = lo; f <= hi; f += step) {
        double p = GoertzelPower(x, f, rate);
        if (p > bestP) {
            bestP = p;
            best = f;
        }
    }
    // Refine around the best bin with a finer scan.
    double fine = step / 20;
    double refined = best, refinedP = bestP;
    for (double f = best - step; f <= best + step; f += fine) {
        if (f <= 0) continue;
        double p = GoertzelPower(x, f, rate);
        if (p > refinedP) {
            refinedP = p;
            refined = f;
        }
    }
    return refined;
}

double Rms(const std::vector<double>& x) {
    if (x.empty()) return 0;
    double sum = 0;
    for (double v : x) sum += v * v;
    return std::sqrt(sum / x.size());
}

std::vector<double> RmsEnvelope(const std::vector<double>& x, size_t window) {
    std::vector<double> env;
    for (size_t i = 0; window && i + window <= x.size(); i += window)
        env.push_back(Rms(std::vector<double>(x.begin() + i, x.begin() + i + window)));
    return env;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    if (n < 2) return 0;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= n;
    mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    if (saa == 0 || sbb == 0) return 0;
    return sab / std::sqrt(saa * sbb);
}

bool IsSilent(const std::vector<int16_t>& s, int threshold) {
    for (int16_t v : s)
        if (std::abs(static_cast<int>(v)) > threshold) return false;
    return true;
}

bool ChannelsEqual(const std::vector<int16_t>& s) {
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        if (s[i] != s[i + 1]) return false;
    return true;
}

size_t ClippedSamples(const std::vector<int16_t>& interleaved) {
    size_t n = 0;
    for (int16_t v : interleaved) n += v == 32767 || v == -32768;
    return n;
}

int MaxJump(const std::vector<int16_t>& interleaved, int channel, int channels) {
    int jump = 0;
    for (size_t i = size_t(channel + channels); i < interleaved.size(); i += size_t(channels))
        jump =
            std::max(jump, std::abs(int(interleaved[i]) - int(interleaved[i - size_t(channels)])));
    return jump;
}

}  // namespace vorn::kit

// SPDX-License-Identifier: MIT
#include "tests/kit/adpcm_builder.h"

#include <cmath>
#include <cstdlib>

#include "chips/ym2610_adpcm.h"

namespace vorn::kit {
namespace {

template <class Decode>
std::string Encode(const std::vector<int>& samples, int stateInit, Decode decode) {
    std::string out;
    int acc = 0, state = stateInit;
    int high = -1;
    for (int s : samples) {
        int best = 0;
        long bestErr = -1;
        for (int n = 0; n < 16; ++n) {
            int a = acc, st = state;
            const long err = std::labs(long(decode(n, a, st)) - s);
            if (bestErr < 0 || err < bestErr) bestErr = err, best = n;
        }
        decode(best, acc, state);
        if (high < 0) {
            high = best;
        } else {
            out += char(high << 4 | best);
            high = -1;
        }
    }
    if (high >= 0) out += char(high << 4);
    return out;
}

}  // namespace

std::string EncodeAdpcmA(const std::vector<int>& samples) {
    return Encode(samples, 0, [](int n, int& a, int& s) { return chips::AdpcmADecode(n, a, s); });
}

std::string EncodeAdpcmB(const std::vector<int>& samples) {
    return Encode(samples, 127, [](int n, int& a, int& s) { return chips::AdpcmBDecode(n, a, s); });
}

std::vector<int> SineSamples(double frequency, double rate, double seconds, int amplitude) {
    std::vector<int> v(size_t(rate * seconds));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = int(std::lround(amplitude * std::sin(2 * M_PI * frequency * double(i) / rate)));
    return v;
}

}  // namespace vorn::kit

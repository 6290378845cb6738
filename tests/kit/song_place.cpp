// SPDX-License-Identifier: MIT
#include "tests/kit/song_place.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vorn::kit {

SynthConfig SongPlace(int lengthMs, int rate) {
    SynthConfig c;
    c.frequency = kPlaceBaseHz;
    c.slope = kPlaceSlopeHz;
    c.lengthMs = lengthMs;
    c.rate = rate;
    c.amplitude = kPlaceAmplitude;
    return c;
}

double PlaceFrequency(double seconds) { return kPlaceBaseHz + kPlaceSlopeHz * seconds; }

double SongPlaceOwnStep(double seconds, int rate, double pitch) {
    return 2 * kPlaceAmplitude * std::sin(M_PI * PlaceFrequency(seconds) * pitch / rate);
}

std::vector<PlaceReading> ReadPlaces(const std::vector<int16_t>& pcm, int rate, int everyMs,
                                     int windowMs, double pitch, int quiet, int channels) {
    std::vector<PlaceReading> out;
    const int64_t frames = static_cast<int64_t>(pcm.size()) / channels;
    const int64_t window = int64_t{rate} * windowMs / 1000;
    const int64_t every = std::max<int64_t>(1, int64_t{rate} * everyMs / 1000);
    auto at = [&](int64_t i) { return static_cast<double>(pcm[i * channels]); };
    for (int64_t from = 0; from + window <= frames; from += every) {
        PlaceReading r{(from + window / 2.0) / rate, -1, -1, -1};
        for (int64_t i = from; i < from + window; ++i) {
            if (std::abs(at(i)) < quiet) continue;
            if (r.from < 0) r.from = static_cast<double>(i) / rate;
            r.to = static_cast<double>(i + 1) / rate;
        }
        // Rising zero crossings, placed between samples: the cycles between
        // the first and the last give the mean frequency, which for a
        // linear rise is the frequency at their middle.
        double first = -1, last = -1;
        int cycles = -1;
        for (int64_t i = from + 1; r.from >= 0 && i < from + window; ++i) {
            if (at(i - 1) < 0 && at(i) >= 0) {
                const double c = static_cast<double>(i - 1) + at(i - 1) / (at(i - 1) - at(i));
                if (first < 0) first = c;
                last = c;
                ++cycles;
            }
        }
        if (cycles >= 2 && last > first) {
            const double f = cycles * rate / (last - first) / pitch;
            r.at = (first + last) / 2 / rate;
            r.place = std::max(0.0, (f - kPlaceBaseHz) / kPlaceSlopeHz);
        }
        out.push_back(r);
    }
    return out;
}

namespace {

// A least-squares line through the readings of `rs` in [a, b) whose windows
// lie within [lo, hi]: its place at `t`, and the largest distance of a
// reading from it. False with fewer than three readings.
struct Line {
    double place = 0, residual = 0;
};
bool LineAt(const std::vector<PlaceReading>& rs, size_t a, size_t b, double lo, double hi, double t,
            Line* line) {
    double st = 0, sp = 0, stt = 0, stp = 0, n = 0;
    for (size_t i = a; i < b; ++i) {
        const PlaceReading& r = rs[i];
        if (r.from < lo || r.to > hi) continue;
        st += r.at;
        sp += r.place;
        stt += r.at * r.at;
        stp += r.at * r.place;
        ++n;
    }
    if (n < 3) return false;
    const double d = n * stt - st * st;
    const double slope = d > 0 ? (n * stp - st * sp) / d : 0;
    auto on = [&](double x) { return sp / n + slope * (x - st / n); };
    line->place = on(t);
    line->residual = 0;
    for (size_t i = a; i < b; ++i) {
        const PlaceReading& r = rs[i];
        if (r.from >= lo && r.to <= hi)
            line->residual = std::max(line->residual, std::abs(r.place - on(r.at)));
    }
    return true;
}

}  // namespace

std::vector<PlaceJump> FindJumps(const std::vector<PlaceReading>& rs, double tolerance,
                                 int spanMs) {
    const double span = spanMs / 1000.0;
    std::vector<PlaceJump> jumps;
    // Runs of heard readings.
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < rs.size();) {
        if (!rs[i].Heard()) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < rs.size() && rs[j].Heard()) ++j;
        runs.push_back({i, j});
        i = j;
    }
    for (size_t k = 0; k < runs.size(); ++k) {
        const auto [a, b] = runs[k];
        // Within a run: the lines through the readings before and after each
        // reading's middle, leaving out those whose windows reach over it.
        // Near a jump the readings reaching over it are off: of the places
        // over the tolerance in a row, the one whose lines fit best tells.
        bool inRow = false;
        double bestFit = 0;
        for (size_t i = a; i < b; ++i) {
            const double t = rs[i].at;
            const size_t lo = i > a + 64 ? i - 64 : a, hi = std::min(b, i + 64);
            Line before, after;
            const bool ok = LineAt(rs, lo, hi, t - span, t, t, &before) &&
                            LineAt(rs, lo, hi, t, t + span, t, &after);
            const double by = after.place - before.place;
            if (!ok || std::abs(by) <= tolerance) {
                inRow = false;
                continue;
            }
            const double fit = std::max(before.residual, after.residual);
            if (!inRow) {
                jumps.push_back({t, by});
                bestFit = fit;
            } else if (fit < bestFit) {
                jumps.back() = {t, by};
                bestFit = fit;
            }
            inRow = true;
        }
        // Across the silence to the next run: where the sound ended and
        // where it began again.
        if (k + 1 < runs.size()) {
            const auto [c, d] = runs[k + 1];
            const double end = rs[b - 1].to, start = rs[c].from;
            Line before, after;
            if (LineAt(rs, a, b, end - span, end, end, &before) &&
                LineAt(rs, c, d, start, start + span, start, &after) &&
                std::abs(after.place - before.place) > tolerance)
                jumps.push_back({start, after.place - before.place});
        }
    }
    return jumps;
}

}  // namespace vorn::kit

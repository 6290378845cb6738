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
        PlaceReading r{(from + window / 2.0) / rate, -1, -1, -1, false};
        int64_t loudFrom = -1, loudTo = -1;
        for (int64_t i = from; i < from + window; ++i) {
            if (std::abs(at(i)) < quiet) continue;
            if (loudFrom < 0) loudFrom = i;
            loudTo = i + 1;
        }
        if (loudFrom >= 0) {
            r.from = static_cast<double>(loudFrom) / rate;
            r.to = static_cast<double>(loudTo) / rate;
        }
        // Rising zero crossings where it is loud, placed between samples:
        // the cycles between the first and the last give the mean frequency,
        // which for a linear rise is the frequency at their middle.
        double first = -1, last = -1, shortest = 1e9, longest = 0;
        int cycles = -1;
        for (int64_t i = loudFrom + 1; loudFrom >= 0 && i < loudTo; ++i) {
            if (at(i - 1) < 0 && at(i) >= 0) {
                const double c = static_cast<double>(i - 1) + at(i - 1) / (at(i - 1) - at(i));
                if (last >= 0) {
                    shortest = std::min(shortest, c - last);
                    longest = std::max(longest, c - last);
                }
                if (first < 0) first = c;
                last = c;
                ++cycles;
            }
        }
        r.steady = longest <= shortest * 1.03;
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
// reading from it. A reading far off the line (a window reaching over a
// splice, whose crossings are irregular) is left out. False with fewer than
// three readings.
struct Line {
    double place = 0, residual = 0;
};
bool LineAt(const std::vector<PlaceReading>& rs, size_t a, size_t b, double lo, double hi, double t,
            Line* line) {
    constexpr double kFarOff = 0.005;
    std::vector<const PlaceReading*> in;
    for (size_t i = a; i < b; ++i)
        if (rs[i].steady && rs[i].from >= lo && rs[i].to <= hi) in.push_back(&rs[i]);
    if (in.size() < 3) return false;
    // The median slope of all pairs and the median offset from it: a line
    // that readings far off do not pull.
    std::vector<double> v;
    for (size_t i = 0; i < in.size(); ++i)
        for (size_t j = i + 1; j < in.size(); ++j)
            if (in[j]->at != in[i]->at)
                v.push_back((in[j]->place - in[i]->place) / (in[j]->at - in[i]->at));
    auto median = [](std::vector<double>& x) {
        std::nth_element(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(x.size() / 2), x.end());
        return x.empty() ? 0.0 : x[x.size() / 2];
    };
    const double slope = median(v);
    v.clear();
    for (const PlaceReading* r : in) v.push_back(r->place - slope * r->at);
    const double offset = median(v);
    in.erase(std::remove_if(in.begin(), in.end(),
                            [&](const PlaceReading* r) {
                                return std::abs(r->place - slope * r->at - offset) > kFarOff;
                            }),
             in.end());
    if (in.size() < 3) return false;
    // Least squares through the rest.
    double st = 0, sp = 0, stt = 0, stp = 0;
    for (const PlaceReading* r : in) {
        st += r->at;
        sp += r->place;
        stt += r->at * r->at;
        stp += r->at * r->place;
    }
    const double n = static_cast<double>(in.size());
    const double d = n * stt - st * st;
    const double fitted = d > 0 ? (n * stp - st * sp) / d : 0;
    auto on = [&](double x) { return sp / n + fitted * (x - st / n); };
    line->place = on(t);
    line->residual = 0;
    for (const PlaceReading* r : in)
        line->residual = std::max(line->residual, std::abs(r->place - on(r->at)));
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
        double bestFit = 0, rowEnd = -1;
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
            // A row broken for less than the span, the same way, is one jump.
            if (!inRow && rowEnd >= 0 && t - rowEnd < span && (by > 0) == (jumps.back().by > 0))
                inRow = true;
            rowEnd = t;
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

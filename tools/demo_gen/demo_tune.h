// SPDX-License-Identifier: MIT
// The demo tune: a short melody with a bass line, synthesised to 16-bit
// stereo PCM, from which the demo songs of `make run` are encoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::demo {

// Interleaved stereo at `rate`, about `seconds` long.
std::vector<int16_t> SynthesiseTune(int rate, double seconds);

// Encoders: true when the file was written.
bool WriteMp3(const std::string& path, const std::vector<int16_t>& pcm, int rate);
bool WriteOgg(const std::string& path, const std::vector<int16_t>& pcm, int rate,
              const std::string& title);

}  // namespace vorn::demo

// SPDX-License-Identifier: MIT
// The output rate, held by the audio output (sound_output.h): the rate of
// its device and of every block rendered for it. SetOutputRate restarts the
// output only on a change.
#pragma once

namespace vorn {

int GetOutputRate();
// Restarts the output at `rate` when it differs from the current one.
void SetOutputRate(int rate, int bits, int channels);

}  // namespace vorn

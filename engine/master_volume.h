// SPDX-License-Identifier: MIT
// The system's master volume (the mixer's "Master" control, 0..65535), apart
// from the player's own volume. Any thread; each call opens the mixer anew.
#pragma once

namespace vorn {

// Sets the master volume; nothing happens (and nothing is reported) without
// a mixer.
void SetSystemVolume(int value);
// The master volume, or -1 without a mixer or a master control.
int GetSystemVolume();

// The system volume command with parameter p (p / 256 is a factor): the
// value to set for the current value v, or -1 for nothing to set. A volume
// below 1000 that is raised starts from 1000.
int ScaledSystemVolume(int v, int p);

}  // namespace vorn

// SPDX-License-Identifier: MIT
// Casting control: one process-wide owner (CastingControl, in
// casting_control.cpp) of the running StreamCaster, the title it is handed
// and the address it listens on, reached through the free functions below.
//
// Threads:
// - Start and Stop come from the GUI thread (the cast toggle command,
//   start-up) and never wait on the network: the relay to an Icecast server
//   logs in on the caster's relay thread, which says on the console whether
//   it did, and a stop cancels a login in progress. They wait for the cast
//   mutex (250 ms at most) and a stop joins the caster's threads.
// - The caster runs a server thread, a relay thread and a one-shot sender of
//   its own (stream_caster.h). A stopped caster is kept until the next stop,
//   so its last request to the relay server goes out without anyone waiting.
// - SetCastTitle comes from the GUI thread every 300 ms; the status getters
//   from the display and the mini window; the feed from the sound thread
//   through the engine's caster hook, which only copies into the caster's
//   ring (its stream thread encodes and sends).
// The cast mutex orders start and stop (250 ms at most); the feed takes no
// lock: a stop takes the caster from it and waits out a copy under way.
#pragma once

#include <memory>
#include <string>

namespace vorn {

class StreamCaster;

bool StartCasting();
// True unless the cast mutex could not be had in 250 ms (then still casting).
bool StopCasting();
// 0 when not casting, else the encoder kind + 1 (1 LAME, 2 GOGO).
int GetCastingState();
// With a caster: bitrate (kbit/s), listener count (twice) and table size;
// without: bitrate -1 and connections = the maximum listeners setting.
void GetCastStatus(int* bitrate, int* listeners, int* listenerCount, int* connections);
// -1 when not casting, else the audio bytes sent since the last call.
int TakeCastBytesSent();
// Keeps at most 255 bytes; while casting the caster gets it too.
void SetCastTitle(const std::string& text);

// The address listeners are given: the own-address override of the settings
// when set, else the first non-loopback IPv4 address of this machine
// (getifaddrs), else "127.0.0.1".
std::string DetectOwnAddress();

// Installs the feed into the engine's recorder path (StartCasting does it too).
void InstallCastFeed();
// The running caster (null when not casting); for status pages and tests.
std::shared_ptr<StreamCaster> CurrentCaster();
// The address the server listens on: all interfaces unless set (tests use loopback).
void SetCastBindAddress(const std::string& address);

}  // namespace vorn

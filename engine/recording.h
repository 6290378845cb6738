// SPDX-License-Identifier: MIT
// Side paths of the sound engine that the sound thread calls: the capture
// input mixed into the output, and the recorder and caster fed with every
// output region. Control (start/stop) is called from the shell and display.
//
// Locks: the capture control lock (tried without waiting by the sound thread
// and by start/stop) guards the capture device and its ring; the recording
// lock (re-entrant: the sound thread's feed may stop a recording while it
// holds it) guards the recorder, 500 ms for start/stop, 1 ms for the feed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace vorn {

// What hangs on the output beside the sound: the capture input, the recorder
// and the caster feed. The output owns the one instance (OutputSidePaths);
// the functions below act on it.
class SidePaths {
public:
    SidePaths();
    ~SidePaths();
    SidePaths(const SidePaths&) = delete;
    SidePaths& operator=(const SidePaths&) = delete;

    struct Capture;
    struct Recorder;
    std::unique_ptr<Capture> capture;
    std::unique_ptr<Recorder> recorder;
    std::atomic<bool> capturing{false};
    std::atomic<int> peaks[2] = {0, 0};
    std::atomic<bool> stopAtStop{false};
    std::atomic<bool> sawStoppedState{false};  // the play state's flag as the feed last saw it
    using Feed = void (*)(const void* region, int bytes, int rate);
    std::atomic<Feed> casterFeed{nullptr};
};

// The output's side paths (defined by the output).
SidePaths& OutputSidePaths();

// Starts capturing from the default input at the output rate; true when the
// device really started.
bool StartCapture();
void StopCapture();
bool IsCapturing();
// Sound thread: reads `frames` stereo frames of capture input into dst when
// the capture lock is free at once; answers the frames read (0: none).
int ReadCaptureInput(int16_t* dst, int frames);
// The input peaks (left, right) of the last block, written by the fill routine.
void SetInputPeaks(int left, int right);
// Left, right.
void GetInputPeaks(int peaks[2]);

// Starts a recording in the program folder ("0000.wav" or "0000.mp3", the
// first free number, by the recording format setting). The file keeps the
// output rate it started at: after a change of output rate the sound is
// converted to it, and the recording goes on.
bool StartRecording();
void StopRecording();
bool IsRecording();
// The file of the running (or last) recording.
std::string RecordingPath();
// Sound thread: every region written to the output (also while muted).
void FeedRecorderAndCaster(const void* region, int bytes);
// Tests: counts `bytes` of data as written already (to reach the WAVE size limit).
void SetRecordedBytesForTest(uint64_t bytes);
// Set by the play state on entering "stopped": the next region ends the recording.
void SetStopRecordingAtStop(bool on);

// Installed by the broadcaster: hands each region to the caster with the
// output rate. Called on the sound thread; must not block.
using CasterFeed = SidePaths::Feed;
void InstallCasterFeed(CasterFeed feed);

}  // namespace vorn

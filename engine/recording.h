// SPDX-License-Identifier: MIT
// Side paths of the sound engine: the capture input mixed into the output,
// and the recorder and caster fed with the sound as it is heard. Control
// (start/stop) is called from the shell and display.
//
// Threads: the sound thread reads the capture input (trying its lock only)
// and feeds the recorder and the caster. The recorder's file is written by
// a writer thread of each recording, behind a ring the sound thread copies
// into without waiting: a ring the writer lets fill up (a slow disk) ends
// the recording, which the writer then closes and reports. Start and stop
// run on control threads and never on the sound thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vorn {

// What hangs on the output beside the sound: the capture input, the recorder
// and the caster feed. The output owns the one instance; the free functions
// below (defined by the output) act on it.
class SidePaths {
public:
    SidePaths();
    ~SidePaths();
    SidePaths(const SidePaths&) = delete;
    SidePaths& operator=(const SidePaths&) = delete;

    using Feed = void (*)(const void* region, int bytes, int rate);

    // --- capture
    bool StartCapture(int rate);
    void StopCapture();
    bool IsCapturing() const;
    // Sound thread: `frames` frames of input at the output's `rate`, read
    // when the capture lock is free at once; answers the frames read.
    int ReadCaptureInput(int16_t* dst, int frames, int rate);
    void SetInputPeaks(int left, int right);
    void GetInputPeaks(int peaks[2]) const;

    // --- recorder and caster
    // A recording at `rate` (the output's): the file keeps it.
    bool StartRecording(int rate);
    void StopRecording();
    bool IsRecording() const;
    std::string RecordingPath() const;
    // Sound thread: a region as heard, at the output's `rate`. Never waits.
    void FeedRegion(const void* region, int bytes, int rate);
    // Sound thread: the running recording ends once `bytes` more of the
    // output were fed (what was written before a stop after a song), as long
    // as the play state stays stopped.
    void EndRecordingAfter(int64_t bytes);
    // Sound thread: the list's song ends `bytes` of the output from the next
    // region fed on; a stop after that song ends the recording there.
    void MarkListEnd(int64_t bytes);
    void InstallCasterFeed(Feed feed);

    // Tests.
    void SetRecordedBytesForTest(uint64_t bytes);
    bool WaitWrittenForTest(int ms);

    struct State;

private:
    std::unique_ptr<State> m;
};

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
// Ends the recording once its writer has written what it was given.
void StopRecording();
// False once the recording ended, also by itself (stop, a full disk, a
// writer that fell behind).
bool IsRecording();
// The file of the running (or last) recording.
std::string RecordingPath();
// Every region the output plays, as heard (also while muted), at the output
// rate; the sound thread calls it (tests too).
void FeedRecorderAndCaster(const void* region, int bytes);
// Tests: counts `bytes` of data as written already (to reach the WAVE size limit).
void SetRecordedBytesForTest(uint64_t bytes);
// Tests: waits up to `ms` until the writer has written everything fed
// (header included) or the recording has ended; false on time-out.
bool WaitRecordingWrittenForTest(int ms = 5000);
// Tests: the writer's write() (a slow or blocking disk); null restores it.
using RecordingWriteFn = ssize_t (*)(int fd, const void* data, size_t bytes);
void SetRecordingWriteForTest(RecordingWriteFn fn);

// Installed by the broadcaster: hands each region to the caster with the
// output rate. Called on the sound thread; must not block.
using CasterFeed = SidePaths::Feed;
void InstallCasterFeed(CasterFeed feed);

}  // namespace vorn

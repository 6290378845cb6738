// SPDX-License-Identifier: MIT
// MPEG audio Layer III through libmpg123 in feed mode: local files, archive
// members ("a.zip>x.mp3") and "http://" URLs, read through the file layer.
// Titles come from the ID3v1/ID3v2 tags of local files (TagLib).
//
// Threads and locks: one instance lock guards the input, the decoder and the
// pending input. Open (loader thread) waits up to 100 ms for it, Render (sound
// thread) and Seek (Control kSeek, any thread) up to 50 ms; Render renders silence
// and Seek answers 0 when it is busy. The play clock and GetInfo read atomics
// or fields written by Open, without the lock; the tags GetInfo reads are
// guarded by a lock of their own, which the panel holds only to copy them.
//
// Bytes that give no sound are bounded: libmpg123 searches what it holds
// again with every piece, so after 64 KB without sound it starts afresh, and
// after 1 MB in a row the song ends. Tags inside the stream (ID3v2 by its
// header's size, APEv2) are passed over, never fed nor counted.
//
// Without a Xing/Info frame the length is an estimate (the file's size at the
// mean frame size read so far; kLengthIsEstimate answers 1) and the song
// plays until its frames end; a seek counts frames from the nearest offset
// met so far.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/sound_file_base.h"
#include "formats/byte_input.h"
#include "formats/mp3_header.h"
#include "platform/sync.h"

struct mpg123_handle_struct;

namespace vorn {

// The ID3 texts the adapter reads (UTF-8, cut to their field sizes).
struct Mp3Tags {
    std::string title, artist, album, comment, year, track;
};

// "artist - title" from TOPE and TIT2 (ID3v1 gives the title only), else the
// title, else the file name without its last four characters. Always true.
bool ProbeMp3Title(const char* fullPath, int reserved, char* title /*256*/);

class Mp3SoundFile final : public SoundFileBase {
public:
    Mp3SoundFile();
    ~Mp3SoundFile() override;

    bool Init(int rate, int bits, int channels) override;
    // The first frame's sample rate, 16 bits, stereo.
    bool GetFormat(int& rate, int& bits, int& channels) override;
    void Close() override;
    bool Open(const char* fullPath) override;
    // Ends (fewer bytes, then 0) where the stream changes its sample rate for
    // good (two seconds of sound, or to its end), with the reason in the log:
    // the song plays at its first frame's rate. Ends too after 1 MB of input in
    // a row gave no sound. A stream with nothing buffered renders silence,
    // which kWaitingForData then counts.
    int Render(void* buffer, int bytes) override;
    // "mpgaudio-L3", the length (from a Xing/Info frame, else estimated), the title.
    bool GetInfo(SoundInfo* info) override;
    // The tag strip (DrawView), then the visualizer below it.
    void Draw() override;
    int DrawView(int viewCode) override;

    // A copy of the tags the last GetInfo read.
    Mp3Tags Tags() const;
    // The work of the decoder, for tests (the rendering thread): compressed
    // bytes handed to it since Open, and the most it held at once without
    // giving sound.
    int64_t BytesFed() const { return m_bytesFed; }
    int64_t MostHeldWithoutSound() const { return m_mostHeldSilent; }
    const formats::Mp3Header& FirstHeader() const { return m_first; }
    int64_t FirstFrameOffset() const { return m_firstOffset; }

private:
    int OnSeek(int ms) override;
    int OnControl(int code, int a, int b) override;
    bool Seek(int ms);
    // The file offset of frame `index` (counted from the first), walking the
    // frames from the nearest offset met so far; at the end of the file the
    // last frame reached (`index` lowered to it). -1 when it cannot read.
    int64_t FrameOffset(int64_t* index);
    // Feeds what is not a tag; the bytes of tags are dropped.
    void FeedPassingTags(int bytes);
    bool ResetDecoder();
    bool RestartDecoder();
    void NoteFormat();
    void EndAtRateChange();
    int EndAt(int bytes);
    int EndSilent(int bytes);
    void Feed(const uint8_t* data, int bytes);
    void CloseInput();

    RecursiveTimedMutex m_mutex;
    std::string m_path;
    std::unique_ptr<formats::ByteInput> m_file;
    std::vector<uint8_t> m_input;  // compressed bytes not yet fed to the decoder
    int m_pendingInput = 0;
    mpg123_handle_struct* m_decoder = nullptr;
    formats::Mp3Header m_first;
    int64_t m_firstOffset = 0;
    int64_t m_fileSize = 0;
    uint32_t m_xingFrames = 0;    // frame count of a leading Xing/Info frame, 0 when none
    bool m_rateChanged = false;   // the stream changed its sample rate: it has ended
    int64_t m_foreignBytes = -1;  // decoded at another rate since it changed; -1: none
    long m_foreignRate = 0;
    int64_t m_silentBytes = 0;     // fed since the decoder last gave sound
    int64_t m_heldSilent = 0;      // the same since the decoder started afresh
    int64_t m_mostHeldSilent = 0;  // the largest m_heldSilent since Open
    int64_t m_bytesFed = 0;
    bool m_silentEnded = false;
    int64_t m_tagLeft = 0;  // bytes of a tag still to drop
    int m_carry = 0;        // bytes at the start of m_input that may begin a tag
    // Stream bytes fed and frames decoded since Open (the estimate's mean),
    // and the exact length once the file was played to its end (-1 before).
    std::atomic<int64_t> m_meanBytes{0}, m_meanFrames{0}, m_endMs{-1};
    int64_t m_openEstimateMs = -1;
    bool m_seeked =
        false;  // the position was moved since Open  // from the frames the first read held
    // Offsets of every kSeekStride-th frame met by seeks (under m_mutex).
    std::vector<int64_t> m_seekOffsets;
    std::atomic<int> m_frameSize{0};  // the decoder's current frame, for the panel
    // Bytes at the end of the last Render that are silence standing in for
    // stream data not yet arrived (kWaitingForData).
    std::atomic<int> m_waitingBytes{0};
    mutable std::mutex m_tagsLock;
    Mp3Tags m_tags;  // guarded by m_tagsLock
    int m_outBits = 16, m_outChannels = 2;
};

XSoundFile* CreateMp3SoundFile();

}  // namespace vorn

// SPDX-License-Identifier: MIT
// Ogg Vorbis files through vorbisfile.
//
// Plays regular local files only (opened by name), mono or stereo; more
// channels are refused. The file is read as a stream, never searched from
// its end, and a stretch of about 1 MB without a page ends it, so a damaged
// or zero-filled tail costs little. Decoded PCM goes to 16-bit stereo
// straight into the render's buffer; what that does not take waits in a ring
// inside the source. No seeking.
//
// Threads: Open runs on the play list's loader thread and waits up to 100 ms
// for the instance lock; Render runs on the sound thread and only tries the
// lock (silence when it is busy). Control reads atomics or fields written
// before the source is shared, without the lock. The tags GetInfo reads are
// guarded by a lock of their own, which the panel holds only to copy them.
#pragma once

#include <vorbis/vorbisfile.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/io/ring_buffer.h"
#include "engine/sound_file_base.h"
#include "platform/sync.h"

namespace vorn {

// The texts GetInfo reads from the comment header (also shown on the panel).
struct OggTags {
    std::string title, artist, album, year, genre, vendor;
};

class OggSoundFile final : public SoundFileBase {
public:
    OggSoundFile();
    ~OggSoundFile() override;

    bool Init(int rate, int bits, int channels) override;
    bool GetFormat(int& rate, int& bits, int& channels) override;
    void Close() override;
    bool Open(const char* fullPath) override;
    int Render(void* buffer, int bytes) override;
    // Format "ogg-vorbis", empty title, length -1; fills the tags.
    bool GetInfo(SoundInfo* info) override;
    // The information strip, then the visualizer below it.
    void Draw() override;

    // A copy of the tags the last GetInfo read.
    OggTags Tags() const;
    int StreamChannels() const { return m_channels; }
    int StreamRate() const { return m_rate; }
    long NominalBitrate() const { return m_nominalBitrate; }

private:
    TimedMutex m_mutex;
    RingBuffer m_ring;
    OggVorbis_File m_stream{};
    bool m_streamOpen = false;
    int m_channels = 0;
    int m_rate = 0;
    long m_nominalBitrate = 0;
    mutable std::mutex m_tagsLock;
    OggTags m_tags;  // guarded by m_tagsLock
    int m_outBits = 16, m_outChannels = 2;
};

XSoundFile* CreateOggSoundFile();

}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "platform/audio_output.h"

#include <cstring>

namespace vorn {

AudioOutputDevice::~AudioOutputDevice() = default;

bool AudioOutputDevice::AllocateBuffer(int rate) {
    FreeBuffer();
    if (rate < kMinOutputRate || rate > kMaxOutputRate) {
        m_error = "output rate out of range";
        return false;
    }
    int32_t size = OutputBufferBytes(rate);
    m_buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]());
    if (!m_buffer) {
        m_error = "out of memory";
        return false;
    }
    m_size = size;
    m_rate = rate;
    m_play.store(0);
    return true;
}

void AudioOutputDevice::FreeBuffer() {
    m_playing.store(false);
    m_buffer.reset();
    m_size = 0;
    m_play.store(0);
}

bool AudioOutputDevice::GetCursors(int32_t* play, int32_t* write) {
    if (m_size <= 0) return false;
    int32_t p = m_play.load(std::memory_order_acquire);
    if (play) *play = p;
    if (write) *write = p;
    return true;
}

bool AudioOutputDevice::Lock(int32_t offset, int32_t bytes, void** part1, int32_t* bytes1,
                             void** part2, int32_t* bytes2) {
    *part1 = nullptr;
    *part2 = nullptr;
    *bytes1 = 0;
    *bytes2 = 0;
    if (m_size <= 0 || bytes <= 0 || offset < 0) return false;
    offset %= m_size;
    if (bytes > m_size) bytes = m_size;
    int32_t first = m_size - offset < bytes ? m_size - offset : bytes;
    *part1 = m_buffer.get() + offset;
    *bytes1 = first;
    if (bytes > first) {
        *part2 = m_buffer.get();
        *bytes2 = bytes - first;
    }
    return true;
}

void AudioOutputDevice::Unlock(void*, int32_t, void*, int32_t) {}

bool AudioOutputDevice::AdvanceClock(int) { return false; }

void AudioOutputDevice::Consume(uint8_t* dst, int32_t bytes) {
    if (m_size <= 0 || bytes <= 0) return;
    int32_t p = m_play.load(std::memory_order_relaxed);
    while (bytes > 0) {
        int32_t n = m_size - p < bytes ? m_size - p : bytes;
        if (dst) {
            memcpy(dst, m_buffer.get() + p, static_cast<size_t>(n));
            dst += n;
        }
        OnPlayed(m_buffer.get() + p, n);
        p += n;
        if (p >= m_size) p = 0;
        bytes -= n;
    }
    m_play.store(p, std::memory_order_release);
}

void AudioOutputDevice::OnPlayed(const uint8_t*, int32_t) {}

}  // namespace vorn

#include "platform/audio_output_backends.h"

namespace vorn {

std::unique_ptr<AudioOutputDevice> CreateAudioOutputDevice(const AudioOutputOptions& options) {
    switch (options.backend) {
        case AudioBackend::Sdl:
            return MakeSdlAudioOutput();
        case AudioBackend::WavSink:
            return MakeWavSinkOutput(options.clock, options.wavPath);
        case AudioBackend::Null:
            break;
    }
    return MakeNullAudioOutput(options.clock);
}

}  // namespace vorn

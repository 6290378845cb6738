// SPDX-License-Identifier: MIT
#include "platform/audio_capture.h"

#include <atomic>
#include <cstring>

#include "platform/sdl_audio.h"

namespace vorn {

AudioCaptureDevice::~AudioCaptureDevice() = default;

bool AudioCaptureDevice::Open(int, int channels, int bufferBytes, Event* notify) {
    std::lock_guard<std::mutex> g(m_lock);
    int frameBytes = 2 * (channels > 0 ? channels : 1);
    int frames = bufferBytes / frameBytes / 2 * 2;
    if (frames <= 0) return false;
    m_buffer.assign(static_cast<size_t>(frames * frameBytes), 0);
    m_cursor = 0;
    m_notify = notify;
    return true;
}

void AudioCaptureDevice::Close() {
    std::lock_guard<std::mutex> g(m_lock);
    m_notify = nullptr;
    m_buffer.clear();
    m_cursor = 0;
}

void AudioCaptureDevice::Deliver(const void* data, int bytes) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_buffer.empty() || bytes <= 0) return;
    const size_t half = m_buffer.size() / 2;
    const auto* src = static_cast<const uint8_t*>(data);
    size_t left = static_cast<size_t>(bytes);
    while (left > 0) {
        size_t piece = m_buffer.size() - m_cursor;
        if (piece > left) piece = left;
        size_t before = m_cursor;
        memcpy(m_buffer.data() + m_cursor, src, piece);
        src += piece;
        left -= piece;
        m_cursor = (m_cursor + piece) % m_buffer.size();
        bool crossed = (before < half && (m_cursor >= half || m_cursor == 0)) ||
                       (before >= half && m_cursor < half);
        if (crossed && m_notify) m_notify->Set();
    }
}

int AudioCaptureDevice::CopyCompletedHalf(void* dst, int bytes) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_buffer.empty()) return 0;
    const size_t half = m_buffer.size() / 2;
    size_t n = static_cast<size_t>(bytes) < half ? static_cast<size_t>(bytes) : half;
    size_t from = m_cursor < half ? half : 0;
    memcpy(dst, m_buffer.data() + from, n);
    return static_cast<int>(n);
}

namespace {

class SdlCaptureDevice final : public AudioCaptureDevice {
public:
    ~SdlCaptureDevice() override { Close(); }

    bool Open(int rate, int channels, int bufferBytes, Event* notify) override {
        Close();
        if (!AudioCaptureDevice::Open(rate, channels, bufferBytes, notify)) return false;
        const SdlAudioApi* sdl = SdlAudio();
        if (!sdl || sdl->InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        m_sdlStarted = true;
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(channels);
        want.samples = 1024;
        want.callback = &SdlCaptureDevice::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // SDL converts from the hardware's format to the one asked for.
        m_device = sdl->OpenAudioDevice(nullptr, 1, &want, &have, 0);
        return m_device != 0;
    }

    bool Start() override {
        if (!m_device) return false;
        SdlAudio()->PauseAudioDevice(m_device, 0);
        m_capturing = true;
        return true;
    }

    void Stop() override {
        if (m_device) SdlAudio()->PauseAudioDevice(m_device, 1);
        m_capturing = false;
    }

    void Close() override {
        if (m_device) {
            SdlAudio()->CloseAudioDevice(m_device);
            m_device = 0;
        }
        if (m_sdlStarted) {
            SdlAudio()->QuitSubSystem(SDL_INIT_AUDIO);
            m_sdlStarted = false;
        }
        m_capturing = false;
        AudioCaptureDevice::Close();
    }

private:
    static void Callback(void* self, Uint8* stream, int len) {
        static_cast<SdlCaptureDevice*>(self)->Deliver(stream, len);
    }
    SDL_AudioDeviceID m_device = 0;
    bool m_sdlStarted = false;
};

std::atomic<CaptureDeviceFactory> s_factory{nullptr};

}  // namespace

std::unique_ptr<AudioCaptureDevice> CreateSdlCaptureDevice() {
    return std::make_unique<SdlCaptureDevice>();
}

bool FakeCaptureDevice::Open(int r, int c, int bufferBytes, Event* notify) {
    if (failOpen) return false;
    rate = r;
    channels = c;
    return AudioCaptureDevice::Open(r, c, bufferBytes, notify);
}

bool FakeCaptureDevice::Start() {
    m_capturing = true;
    return true;
}

void FakeCaptureDevice::Stop() { m_capturing = false; }

void FakeCaptureDevice::Push(const int16_t* frames, int count) {
    const int c = channels.load();
    Deliver(frames, count * 2 * (c > 0 ? c : 2));
}

void SetCaptureDeviceFactory(CaptureDeviceFactory factory) { s_factory.store(factory); }

std::unique_ptr<AudioCaptureDevice> CreateCaptureDevice() {
    if (auto f = s_factory.load()) return f();
    return CreateSdlCaptureDevice();
}

}  // namespace vorn

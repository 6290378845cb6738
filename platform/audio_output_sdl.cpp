// SPDX-License-Identifier: MIT
// The real output through SDL2 audio. SDL's callback thread copies from the
// looping buffer at the play cursor and advances it; the write cursor stays
// one callback block ahead, since that block may be in the middle of a copy.
#include <cstring>
#include <mutex>

#include "platform/audio_output_backends.h"
#include "platform/sdl_audio.h"

namespace vorn {

namespace {

// SDL_INIT_AUDIO once for the process; SDL stays up until exit.
bool InitSdlAudio(std::string& error) {
    static std::once_flag s_once;
    static bool s_ok = false;
    static std::string s_error;
    std::call_once(s_once, [] {
        const SdlAudioApi* sdl = SdlAudio(&s_error);
        s_ok = sdl && sdl->InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (sdl && !s_ok) s_error = sdl->GetError();
    });
    if (!s_ok) error = "SDL audio: " + s_error;
    return s_ok;
}

class SdlAudioOutput final : public AudioOutputDevice {
public:
    ~SdlAudioOutput() override { Release(); }
    const char* Name() const override { return "sdl"; }

    bool Create(int rate) override {
        Release();
        if (!InitSdlAudio(m_error)) return false;
        if (!AllocateBuffer(rate)) return false;
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = AUDIO_S16LSB;
        want.channels = 2;
        want.samples = 1024;
        want.callback = &SdlAudioOutput::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the device takes.
        m_device = SdlAudio()->OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (m_device == 0) {
            m_error = std::string("SDL audio: ") + SdlAudio()->GetError();
            FreeBuffer();
            return false;
        }
        m_blockBytes = static_cast<int32_t>(have.samples) * kOutputFrameBytes;
        if (m_blockBytes <= 0 || m_blockBytes >= m_size) m_blockBytes = 4096;
        return true;
    }

    void Release() override {
        if (m_device != 0) {
            SdlAudio()->CloseAudioDevice(m_device);  // waits for a running callback
            m_device = 0;
        }
        FreeBuffer();
    }

    bool Play() override {
        if (m_device == 0) return false;
        m_playing.store(true, std::memory_order_release);
        SdlAudio()->PauseAudioDevice(m_device, 0);
        return true;
    }

    void Stop() override {
        if (m_device == 0) return;
        SdlAudio()->PauseAudioDevice(m_device, 1);
        m_playing.store(false, std::memory_order_release);
    }

    bool GetCursors(int32_t* play, int32_t* write) override {
        if (m_size <= 0) return false;
        int32_t p = m_play.load(std::memory_order_acquire);
        if (play) *play = p;
        if (write) *write = (p + m_blockBytes) % m_size;
        return true;
    }

private:
    static void Callback(void* user, Uint8* stream, int len) {
        auto* self = static_cast<SdlAudioOutput*>(user);
        if (!self->m_playing.load(std::memory_order_acquire) || self->m_size <= 0) {
            memset(stream, 0, static_cast<size_t>(len));
            return;
        }
        self->Consume(stream, len);
    }

    SDL_AudioDeviceID m_device = 0;
    int32_t m_blockBytes = 4096;
};

}  // namespace

std::unique_ptr<AudioOutputDevice> MakeSdlAudioOutput() {
    return std::make_unique<SdlAudioOutput>();
}

}  // namespace vorn

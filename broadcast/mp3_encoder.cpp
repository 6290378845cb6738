// SPDX-License-Identifier: MIT
#include "broadcast/mp3_encoder.h"

#include "broadcast/gogo_encoder.h"
#include "engine/lame_encoder.h"

namespace vorn {

namespace {

// The LAME back-end: the engine's encoder, which the recorder shares.
class LameBackEnd final : public Mp3Encoder {
public:
    bool Setup(const EncoderConfig& c) {
        LameSettings s;
        s.inputRate = c.inputRate;
        s.inputChannels = c.inputChannels;
        s.outputRate = c.outputRate == 1 ? c.inputRate : c.outputRate;
        s.outputChannels = c.outputChannels;
        s.bitrate = c.bitrate;
        s.quality = c.quality;
        return m_lame.Open(s);
    }
    EncoderKind Kind() const override { return EncoderKind::Lame; }
    int FrameSize() const override { return m_lame.FrameSize(); }
    std::span<const uint8_t> Encode(const int16_t* pcm, int frames) override {
        return m_lame.Encode(pcm, frames);
    }
    std::span<const uint8_t> Flush() override { return m_lame.Flush(); }

private:
    LameEncoder m_lame;
};

std::unique_ptr<Mp3Encoder> CreateLameEncoder(const EncoderConfig& config) {
    auto e = std::make_unique<LameBackEnd>();
    if (!e->Setup(config)) return nullptr;
    return e;
}

}  // namespace

std::unique_ptr<Mp3Encoder> CreateMp3Encoder(int kind, const EncoderConfig& config) {
    if (kind == static_cast<int>(EncoderKind::Gogo)) {
        bool loaded = false;
        auto gogo = CreateGogoEncoder(config, &loaded);
        if (gogo) return gogo;
        // A library that is there but refuses the configuration fails the set-up;
        // one that is absent or incomplete gives LAME without a message.
        if (loaded) return nullptr;
    }
    return CreateLameEncoder(config);
}

}  // namespace vorn

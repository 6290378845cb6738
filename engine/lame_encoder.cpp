// SPDX-License-Identifier: MIT
#include "engine/lame_encoder.h"

#include <lame/lame.h>

namespace vorn {

// Close runs first, so Open can be called again on the same encoder. Any `inputChannels` other
// than 1 is treated as interleaved stereo.
bool LameEncoder::Open(const LameSettings& s, int reserveFrames) {
    Close();
    m_lame = lame_init();
    if (!m_lame) return false;
    m_channels = s.inputChannels == 1 ? 1 : 2;
    lame_set_in_samplerate(m_lame, s.inputRate);
    lame_set_num_channels(m_lame, m_channels);
    lame_set_quality(m_lame, s.quality);
    lame_set_out_samplerate(m_lame, s.outputRate);
    lame_set_brate(m_lame, s.bitrate);
    // Mono output is set only when asked for; otherwise LAME's own mode choice stands.
    if (s.outputChannels == 1) lame_set_mode(m_lame, MONO);
    // A frame size of zero or less counts as failure too. Close then clears `m_lame`, so Encode
    // and Flush answer empty spans.
    if (lame_init_params(m_lame) < 0 || (m_frameSize = lame_get_framesize(m_lame)) <= 0) {
        Close();
        return false;
    }
    lame_init_bitstream(m_lame);
    m_out.resize(Mp3BufferBound(reserveFrames));
    return true;
}

void LameEncoder::Close() {
    if (m_lame) lame_close(m_lame);
    m_lame = nullptr;
    m_frameSize = 0;
}

// The span points into `m_out` and stays valid only until the next Encode, Flush or Open. An empty
// span comes from a closed encoder, no samples, or LAME writing nothing or failing.
std::span<const uint8_t> LameEncoder::Encode(const int16_t* pcm, int frames) {
    if (!m_lame || !pcm || frames <= 0) return {};
    // Sized per call: LAME may write up to 1.25 x frames + 7200 bytes.
    const size_t need = Mp3BufferBound(frames);
    if (m_out.size() < need) m_out.resize(need);
    int n;
    if (m_channels == 2) {
        // LAME takes a non-const buffer but does not change it.
        n = lame_encode_buffer_interleaved(m_lame, const_cast<int16_t*>(pcm), frames, m_out.data(),
                                           static_cast<int>(m_out.size()));
    } else {
        // The same samples go in as both left and right channel.
        n = lame_encode_buffer(m_lame, pcm, pcm, frames, m_out.data(),
                               static_cast<int>(m_out.size()));
    }
    if (n <= 0) return {};
    return {m_out.data(), static_cast<size_t>(n)};
}

std::span<const uint8_t> LameEncoder::Flush() {
    if (!m_lame) return {};
    // Flush has no frames to size by, so the buffer gets at least the room the bound gives for
    // zero frames.
    if (m_out.size() < Mp3BufferBound(0)) m_out.resize(Mp3BufferBound(0));
    const int n = lame_encode_flush(m_lame, m_out.data(), static_cast<int>(m_out.size()));
    if (n <= 0) return {};
    return {m_out.data(), static_cast<size_t>(n)};
}

}  // namespace vorn

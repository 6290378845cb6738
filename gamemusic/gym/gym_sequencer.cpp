// SPDX-License-Identifier: MIT
#include "gamemusic/gym/gym_sequencer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/byte_order.h"

namespace vorn {

namespace {

// Operand bytes that follow each command byte; -1 stops the stream.
int OperandCount(uint8_t cmd) {
    switch (cmd) {
        case 0x00:
            return 0;
        case 0x01:
        case 0x02:
            return 2;
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
            return 1;
        default:
            return -1;
    }
}

}  // namespace

GymSequencer::GymSequencer() = default;
GymSequencer::~GymSequencer() = default;

bool GymSequencer::Load(const uint8_t* image, size_t length) {
    FileImage copy;
    try {
        if (image) copy.assign(image, image + length);
    } catch (const std::bad_alloc&) {
        copy.clear();
    }
    // A copy that failed is empty: that load fails and releases the last.
    return Load(std::move(copy));
}

bool GymSequencer::Load(FileImage image) {
    m_image.clear();
    m_image.shrink_to_fit();
    m_ym2612.reset();
    m_ym2413.reset();
    m_psg.reset();
    m_psgModel.reset();
    m_frames = m_readPos = 0;
    m_frameCount = 0;
    m_loopFrame = 0;
    m_loopPoint = kNone;

    m_ym2612.reset(new (std::nothrow) chips::Ym2612());
    m_ym2413.reset(new (std::nothrow) chips::Ym2413(kRate, kPsgClock));
    m_psg.reset(new (std::nothrow) chips::Sn76489(kRate, kPsgClock));
    m_psgModel.reset(new (std::nothrow) chips::Sn76489(kRate, kPsgClock));
    if (!m_ym2612 || !m_ym2413 || !m_ym2413->valid() || !m_psg || !m_psgModel) return false;
    if (!m_ym2612->Init(kYm2612Clock, kRate, true)) return false;

    const size_t length = image.size();
    if (length < 4) return false;
    if (memcmp(image.data(), "GYMX", 4) == 0) {
        // A header cut short has no loop frame or packed size to trust.
        if (length < kHeaderSize || ReadLe32(image.data() + 424) != 0) return false;
        m_loopFrame = ReadLe32(image.data() + 420);
        m_streamStart = kHeaderSize;
    } else {
        m_loopFrame = 0;
        m_streamStart = 0;
    }
    m_image = std::move(image);
    Reset();
    CountFrames();
    return true;
}

uint32_t GymSequencer::CountFrames() {
    // A log may hold megabytes. Counted in locals (bytes may alias any
    // member, which would then be stored and read again at every byte).
    const uint8_t* const begin = m_image.data();
    const uint8_t* const end = begin + m_image.size();
    const uint8_t* p = begin + std::min(m_streamStart, m_image.size());
    const uint32_t loopFrame = m_loopFrame;
    uint32_t frames = 0;
    size_t loopPoint = kNone;
    // Past the file the stream reads 0xFF, which ends the count. Branches, not
    // a table of lengths: predicted branches let the next command's load
    // start before this one's byte has arrived.
    while (p < end) {
        const uint8_t cmd = *p;
        if (cmd == 0x00) {
            ++p;
            ++frames;
            if (loopFrame != 0 && frames == loopFrame) loopPoint = size_t(p - begin);
        } else if (cmd <= 0x02) {
            p += 3;
        } else if (cmd <= 0x06) {
            p += 2;
        } else {
            break;
        }
    }
    m_frameCount = frames;
    // A loop that starts at the last frame's end would jump onto the final
    // 0xFF again and again without playing anything.
    m_loopPoint = loopFrame >= frames ? kNone : loopPoint;
    return m_frameCount;
}

void GymSequencer::ClearShadow() {
    for (int c = 0; c < 6; ++c) {
        m_shadow.key[c] = 0;
        m_shadow.latch[c] = 0;
        m_shadow.frequency[c] = 0;
        m_shadow.outputBits[c] = 0;
        for (auto& tl : m_shadow.totalLevel[c]) tl = 0;
    }
}

void GymSequencer::UpdatePsgShadow() {
    for (int ch = 0; ch < 4; ++ch) {
        m_psgShadow.period[ch].store(m_psgModel->voice(ch).period, std::memory_order_relaxed);
        m_psgShadow.attenuation[ch].store(m_psgModel->voice(ch).attenuation,
                                          std::memory_order_relaxed);
    }
    m_psgShadow.mask.store(m_psgModel->stereoMask(), std::memory_order_relaxed);
}

void GymSequencer::Reset() {
    if (!m_ym2612 || m_image.empty()) return;
    m_ym2612->Reset();
    m_ym2612->Write(0x29, 0x9F);
    m_ym2612->Write(0x2A, 0x80);
    m_ym2612->Write(0x2B, 0x00);
    m_ym2413->Reset();
    m_psg->Reset();
    m_psgModel->Reset();
    ClearShadow();
    UpdatePsgShadow();
    m_pos = m_streamStart;
    m_framesPlayed = 0;
    m_ym2612Used = m_psgUsed = m_ym2413Used = false;
    m_frames = m_readPos = 0;
    RenderFrame();
}

bool GymSequencer::StepFrame() {
    const size_t end = StreamEnd();
    bool jumped = false;
    for (;;) {
        if (m_pos >= end) break;
        const uint8_t cmd = ByteAt(m_pos);
        const int operands = OperandCount(cmd);
        if (cmd == 0xFF) {
            // One jump per frame at most: a loop that reaches 0xFF again
            // before any frame end has nothing to play.
            if (m_loopPoint == kNone || jumped) break;
            m_pos = m_loopPoint;
            jumped = true;
            continue;
        }
        if (operands < 0 || m_pos + static_cast<size_t>(operands) >= end) break;
        const uint8_t a = operands > 0 ? ByteAt(m_pos + 1) : 0;
        const uint8_t b = operands > 1 ? ByteAt(m_pos + 2) : 0;
        m_pos += 1 + static_cast<size_t>(operands);
        switch (cmd) {
            case 0x00:
                m_framesPlayed.fetch_add(1, std::memory_order_relaxed);
                return false;
            case 0x01:
            case 0x02: {
                const int reg = a + (cmd == 0x02 ? 0x100 : 0);
                m_ym2612Used = true;
                m_ym2612->Write(reg, b);
                ShadowWrite(reg, b);
                break;
            }
            case 0x03:
                m_psgUsed = true;
                m_psg->Write(a);
                m_psgModel->Write(a);
                UpdatePsgShadow();
                break;
            case 0x04:
                m_psgUsed = true;
                m_psg->SetStereoMask(a);
                m_psgModel->SetStereoMask(a);
                UpdatePsgShadow();
                break;
            case 0x05:
                m_ym2413->Address(a);
                break;
            case 0x06:
                m_ym2413Used = true;
                m_ym2413->Data(a);
                break;
        }
    }
    m_ym2612Used = m_psgUsed = m_ym2413Used = false;
    return true;
}

bool GymSequencer::RenderFrame() {
    m_readPos = 0;
    if (StepFrame()) {
        m_frames = 0;
        return false;
    }
    m_frames = kFrameFrames;
    const int samples = 2 * kFrameFrames;
    // The chips are summed in 32 bits; the sum saturates once at the end.
    std::fill_n(m_mix.begin(), samples, 0);
    if (m_ym2413Used) {
        m_ym2413->Render(m_scratch.data(), kFrameFrames);
        for (int i = 0; i < samples; ++i) m_mix[i] += m_scratch[i];
    }
    if (m_psgUsed) {
        m_psg->Render(m_scratch.data(), kFrameFrames);
        for (int i = 0; i < samples; ++i) m_mix[i] += m_scratch[i] >> 1;
    }
    if (m_ym2612Used) {
        m_ym2612->Render(m_scratch.data(), kFrameFrames);
        for (int i = 0; i < samples; ++i) m_mix[i] += m_scratch[i];
    }
    for (int i = 0; i < samples; ++i)
        m_frame[i] = static_cast<int16_t>(std::clamp(m_mix[i], -32768, 32767));
    return true;
}

int GymSequencer::Pull(int16_t* dest, int frames) {
    if (m_image.empty() || frames <= 0) return 0;
    int done = 0;
    while (m_frames > m_readPos && frames - done >= m_frames - m_readPos) {
        const int n = m_frames - m_readPos;
        if (dest) std::copy_n(m_frame.data() + 2 * m_readPos, 2 * n, dest + 2 * done);
        done += n;
        RenderFrame();
    }
    if (m_frames > m_readPos && done < frames) {
        const int n = frames - done;
        if (dest) std::copy_n(m_frame.data() + 2 * m_readPos, 2 * n, dest + 2 * done);
        m_readPos += n;
        done += n;
    }
    return done;
}

void GymSequencer::ShadowWrite(int reg, int v) {
    const int r = reg & 0xFF;
    const int port = reg >> 8;
    const int ch = (r & 3) + 3 * port;
    if (reg == 0x28) {
        const int code = v & 7;
        if (code == 3 || code == 7) return;
        m_shadow.key[code < 3 ? code : code - 1] = v;
        return;
    }
    if ((r & 3) == 3) return;
    if (r >= 0xA4 && r <= 0xA6) {
        m_shadow.latch[ch] = v;
    } else if (r >= 0xA0 && r <= 0xA2) {
        m_shadow.frequency[ch] = m_shadow.latch[ch] * 256 + v;
    } else if (r >= 0xB4 && r <= 0xB6) {
        m_shadow.outputBits[ch] = (v >> 6) & 3;
    } else if (r >= 0x40 && r <= 0x4F) {
        static constexpr int kOperator[4] = {0, 2, 1, 3};
        m_shadow.totalLevel[ch][kOperator[(r >> 2) & 3]] = v & 0x7F;
    }
}

}  // namespace vorn

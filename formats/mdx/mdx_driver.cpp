// SPDX-License-Identifier: MIT
#include "formats/mdx/mdx_driver.h"

#include <algorithm>

namespace vorn::mdx {

namespace {

constexpr int kBlock = 1024;

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Long(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

// Sends the sequencer's output to the chips; PCM key-ons find their sample
// in the PDX bank tables, bounded by the data. While `silent`, PCM is dropped
// (seeking).
class MdxDriver::ChipPort final : public MdxPort {
public:
    explicit ChipPort(MdxDriver& d) : m_d(d) {}
    void WriteOpm(int reg, int value) override { m_d.m_ym.Write(reg, value); }
    void PcmKeyOn(int channel, int sample, int rate, int attenuation, int pan) override {
        const std::vector<uint8_t>& pdx = m_d.m_pdx;
        if (silent || sample < 0) return;
        const size_t entry = size_t(sample) * 8;
        if (entry + 8 > pdx.size()) return;
        const uint32_t offset = Long(&pdx[entry]), length = Long(&pdx[entry + 4]);
        if (length == 0 || offset >= pdx.size() || length > pdx.size() - offset) return;
        m_d.m_pcm.KeyOn(channel, &pdx[offset], length, rate, attenuation, pan);
    }
    void PcmKeyOff(int channel) override {
        if (!silent) m_d.m_pcm.KeyOff(channel);
    }
    bool silent = false;

private:
    MdxDriver& m_d;
};

MdxDriver::MdxDriver() : m_ym(kOpmClock, 44100), m_port(std::make_unique<ChipPort>(*this)) {}
MdxDriver::~MdxDriver() = default;

bool MdxDriver::Start(int rate, int, size_t mdxBytes, size_t pdxBytes) {
    if (rate < 8000 || rate > 192000) return false;
    m_rate = rate;
    m_mdxLimit = mdxBytes;
    m_pdxLimit = pdxBytes;
    m_ym.SetClock(kOpmClock, rate);
    m_pcm.SetRate(rate);
    m_mix.assign(2 * kBlock, 0);
    m_started = true;
    m_playing = false;
    return true;
}

bool MdxDriver::FindBody(const uint8_t* mdx, size_t size, const uint8_t** body, size_t* bodySize) {
    if (!mdx || size < 8) return false;
    const size_t offset = Word(mdx + 4);
    if (offset < 8 || offset >= size) return false;
    *body = mdx + offset;
    *bodySize = size - offset;
    return true;
}

bool MdxDriver::Play(const uint8_t* mdx, size_t mdxSize, const uint8_t* pdx, size_t pdxSize) {
    m_playing = false;
    if (!m_started || mdxSize > m_mdxLimit) return false;
    const uint8_t* body;
    size_t bodySize;
    if (!FindBody(mdx, mdxSize, &body, &bodySize) || !m_seq.Load(body, bodySize)) return false;
    m_pdx.clear();
    if (pdx && pdxSize >= 8 && pdxSize <= m_pdxLimit) {
        const size_t data = Word(pdx + 4);
        if (data >= 8 && data < pdxSize) m_pdx.assign(pdx + data, pdx + pdxSize);
    }
    Restart();
    m_playing = true;
    return true;
}

void MdxDriver::Restart() {
    m_ym.Reset();
    m_pcm.StopAll();
    m_seq.Restart(*m_port);
}

void MdxDriver::Render(int16_t* out, int frames) {
    while (frames > 0) {
        int n = std::min(frames, kBlock);
        if (m_playing) n = std::min(n, m_ym.SamplesUntilTimerB());
        int32_t* mix = m_mix.data();
        m_ym.Render(mix, n);
        m_pcm.Mix(mix, n);
        for (int i = 0; i < 2 * n; ++i)
            out[i] = static_cast<int16_t>(std::clamp(mix[i], -32768, 32767));
        out += 2 * n;
        frames -= n;
        if (m_ym.status() & chips::Ym2151::kTimerBFlag) {
            m_ym.Write(0x14, 0x2A);  // clear the flag, keep timer B running
            if (m_playing && !m_seq.ended()) m_seq.Tick(*m_port);
        }
    }
}

void MdxDriver::SeekTicks(uint64_t ticks) {
    if (!m_playing) return;
    ticks = std::min(ticks, kMaxMeasureTicks);  // bounds the time a seek may take
    if (ticks < m_seq.playTicks()) Restart();
    m_port->silent = true;
    for (uint64_t n = 0; n < kMaxMeasureClocks && m_seq.playTicks() < ticks && !m_seq.ended(); ++n)
        m_seq.Tick(*m_port);
    m_port->silent = false;
}

void MdxDriver::End() {
    m_playing = false;
    m_started = false;
    m_pcm.StopAll();
    m_ym.Reset();
    m_pdx.clear();
}

int MdxDriver::MeasurePlayTime(const uint8_t* mdx, size_t mdxSize, int loops) {
    const uint8_t* body;
    size_t bodySize;
    MdxSequencer seq;
    if (!FindBody(mdx, mdxSize, &body, &bodySize) || !seq.Load(body, bodySize)) return -1;
    NullMdxPort port;
    seq.Restart(port);
    while (!seq.ended() && seq.loopCount() < loops && seq.playTicks() < kMaxMeasureTicks &&
           seq.clocks() < kMaxMeasureClocks)
        seq.Tick(port);
    return static_cast<int>(std::min<uint64_t>(seq.playTicks(), kMaxMeasureTicks) * 1024 / 4000) +
           kLeadMs;
}

}  // namespace vorn::mdx

// SPDX-License-Identifier: MIT
#include "tests/kit/mdx_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "chips/msm6258.h"

namespace vorn::kit {

namespace {

void PutWord(std::string& s, int v) {
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}
void SetWord(std::string& s, size_t at, int v) {
    s[at] = static_cast<char>((v >> 8) & 0xFF);
    s[at + 1] = static_cast<char>(v & 0xFF);
}
void SetLong(std::string& s, size_t at, uint32_t v) {
    SetWord(s, at, static_cast<int>(v >> 16));
    SetWord(s, at + 2, static_cast<int>(v & 0xFFFF));
}

}  // namespace

std::string MdxVoice::Bytes() const {
    std::string b;
    b += static_cast<char>(number);
    b += static_cast<char>(flCon);
    b += static_cast<char>(slotMask);
    for (const auto* group : {&dt1Mul, &tl, &ksAr, &ameD1r, &dt2D2r, &d1lRr})
        for (uint8_t v : *group) b += static_cast<char>(v);
    return b;
}

MdxTrack& MdxTrack::Byte(int v) {
    m_b += static_cast<char>(v & 0xFF);
    return *this;
}
MdxTrack& MdxTrack::Word(int v) {
    PutWord(m_b, v);
    return *this;
}

MdxTrack& MdxTrack::Note(int note, int clocks) { return Byte(0x80 + note).Byte(clocks - 1); }
MdxTrack& MdxTrack::Rest(int clocks) {
    while (clocks > 0) {
        const int n = std::min(clocks, 128);
        Byte(n - 1);
        clocks -= n;
    }
    return *this;
}
MdxTrack& MdxTrack::Tempo(int timerB) { return Byte(0xFF).Byte(timerB); }
MdxTrack& MdxTrack::Voice(int number) { return Byte(0xFD).Byte(number); }
MdxTrack& MdxTrack::Volume(int v) { return Byte(0xFB).Byte(v); }
MdxTrack& MdxTrack::VolumeUp() { return Byte(0xF9); }
MdxTrack& MdxTrack::VolumeDown() { return Byte(0xFA); }
MdxTrack& MdxTrack::Pan(int pan) { return Byte(0xFC).Byte(pan); }
MdxTrack& MdxTrack::Gate(int q) { return Byte(0xF8).Byte(q); }
MdxTrack& MdxTrack::Tie() { return Byte(0xF7); }
MdxTrack& MdxTrack::Detune(int d) { return Byte(0xF3).Word(d); }
MdxTrack& MdxTrack::Portamento(int p) { return Byte(0xF2).Word(p); }
MdxTrack& MdxTrack::KeyOnDelay(int clocks) { return Byte(0xF0).Byte(clocks); }
MdxTrack& MdxTrack::PitchLfo(int wave, int period, int depth) {
    return Byte(0xEC).Byte(wave).Word(period).Word(depth);
}
MdxTrack& MdxTrack::PitchLfoSwitch(bool on) { return Byte(0xEC).Byte(on ? 0x81 : 0x80); }
MdxTrack& MdxTrack::VolumeLfo(int wave, int period, int depth) {
    return Byte(0xEB).Byte(wave).Word(period).Word(depth);
}
MdxTrack& MdxTrack::OpmLfo(int wave, int lfrq, int pmd, int amd, int pmsAms) {
    return Byte(0xEA).Byte(wave).Byte(lfrq).Byte(pmd).Byte(amd).Byte(pmsAms);
}
MdxTrack& MdxTrack::LfoDelay(int clocks) { return Byte(0xE9).Byte(clocks); }
MdxTrack& MdxTrack::Opm(int reg, int value) { return Byte(0xFE).Byte(reg).Byte(value); }
MdxTrack& MdxTrack::Frequency(int v) { return Byte(0xED).Byte(v); }
MdxTrack& MdxTrack::Sync(int channel) { return Byte(0xEF).Byte(channel); }
MdxTrack& MdxTrack::SyncWait() { return Byte(0xEE); }
MdxTrack& MdxTrack::Pcm8() { return Byte(0xE8); }
MdxTrack& MdxTrack::FadeOut(int speed) { return Byte(0xE7).Byte(0x01).Byte(speed); }

MdxTrack& MdxTrack::LoopStart(int count) {
    m_loopStarts.push_back(m_b.size());
    m_escapes.push_back(-1);
    return Byte(0xF6).Byte(count).Byte(0);
}
MdxTrack& MdxTrack::LoopEscape() {
    if (!m_escapes.empty()) m_escapes.back() = static_cast<long>(m_b.size());
    return Byte(0xF4).Word(0);
}
MdxTrack& MdxTrack::LoopEnd() {
    if (m_loopStarts.empty()) return *this;
    const size_t start = m_loopStarts.back();
    const long escape = m_escapes.back();
    m_loopStarts.pop_back();
    m_escapes.pop_back();
    const long here = static_cast<long>(m_b.size());
    // The escape lands on this command's offset word; this command's offset
    // leads from behind it to the loop's first command.
    if (escape >= 0) SetWord(m_b, size_t(escape) + 1, static_cast<int>(here - escape - 2));
    return Byte(0xF5).Word(static_cast<int>(static_cast<long>(start) - here));
}
MdxTrack& MdxTrack::LoopPoint() {
    m_loopPoint = static_cast<long>(m_b.size());
    return *this;
}
MdxTrack& MdxTrack::End() {
    if (m_loopPoint < 0) return Byte(0xF1).Byte(0);
    const long here = static_cast<long>(m_b.size());
    return Byte(0xF1).Word(static_cast<int>(m_loopPoint - here - 3));
}
MdxTrack& MdxTrack::Raw(const std::string& bytes) {
    m_b += bytes;
    return *this;
}

std::string MdxBody(const std::vector<MdxTrack>& tracks, const std::vector<MdxVoice>& voices) {
    std::string body(2 + 2 * tracks.size(), '\0');
    for (size_t i = 0; i < tracks.size(); ++i) {
        SetWord(body, 2 + 2 * i, static_cast<int>(body.size()));
        body += tracks[i].bytes();
    }
    SetWord(body, 0, static_cast<int>(body.size()));
    for (const MdxVoice& v : voices) body += v.Bytes();
    return body;
}

std::string BuildMdxFromBody(const std::string& title, const std::string& pdxName,
                             const std::string& body) {
    return title + "\r\n\x1A" + pdxName + std::string(1, '\0') + body;
}

std::string BuildMdx(const std::string& title, const std::string& pdxName,
                     const std::vector<MdxTrack>& tracks, const std::vector<MdxVoice>& voices) {
    return BuildMdxFromBody(title, pdxName, MdxBody(tracks, voices));
}

std::string EncodeAdpcm(const std::vector<int>& samples) {
    chips::Msm6258Decoder decoder;
    std::string out((samples.size() + 1) / 2, '\0');
    for (size_t i = 0; i < samples.size(); ++i) {
        int best = 0, bestError = 1 << 30;
        for (int code = 0; code < 16; ++code) {
            chips::Msm6258Decoder trial = decoder;
            const int error = std::abs(trial.Decode(code) - samples[i]);
            if (error < bestError) best = code, bestError = error;
        }
        decoder.Decode(best);
        out[i / 2] = static_cast<char>(out[i / 2] | (i & 1 ? best << 4 : best));
    }
    return out;
}

std::string AdpcmTone(double hz, double seconds, double rate, int amplitude) {
    std::vector<int> pcm(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    return EncodeAdpcm(pcm);
}

std::string BuildPdx(const std::vector<std::string>& samples) {
    std::string pdx(96 * 8, '\0');
    for (size_t i = 0; i < samples.size() && i < 96; ++i) {
        SetLong(pdx, i * 8, static_cast<uint32_t>(pdx.size()));
        SetLong(pdx, i * 8 + 4, static_cast<uint32_t>(samples[i].size()));
        pdx += samples[i];
    }
    return pdx;
}

std::string LzxBlock(uint32_t unpacked, const std::string& stream) {
    std::string b(38, '\0');
    b.replace(4, 4, "LZX ");
    SetLong(b, 18, unpacked);
    b += "\x7F\xFF\xFF\x4C";
    return b + stream;
}

// Flag bits go into control bytes placed where the unpacker will look for
// them: a new one is reserved when the last eight are used.
std::string LzxPack(const std::string& data) {
    std::string s;
    size_t control = 0;
    int bits = 8;
    auto flag = [&](int bit) {
        if (bits == 8) {
            control = s.size();
            s += '\0';
            bits = 0;
        }
        if (bit) s[control] = static_cast<char>(s[control] | (0x80 >> bits));
        ++bits;
    };
    size_t i = 0;
    while (i < data.size()) {
        size_t bestLen = 0, bestDist = 0;
        const size_t window = std::min<size_t>(i, 8192);
        for (size_t d = 1; d <= window; ++d) {
            size_t len = 0;
            while (len < 256 && i + len < data.size() && data[i + len] == data[i + len - d]) ++len;
            if (len > bestLen) bestLen = len, bestDist = d;
        }
        if (bestLen >= 2 && bestDist <= 256 && bestLen <= 5) {
            flag(0), flag(0), flag(int(bestLen - 2) >> 1), flag(int(bestLen - 2) & 1);
            s += static_cast<char>(256 - bestDist);
            i += bestLen;
        } else if (bestLen >= 3) {
            const int d = -static_cast<int>(bestDist);
            flag(0), flag(1);
            s += static_cast<char>((d >> 5) + 256);
            if (bestLen <= 9) {
                s += static_cast<char>(((d & 31) << 3) | int(bestLen - 2));
            } else {
                s += static_cast<char>((d & 31) << 3);
                s += static_cast<char>(bestLen - 1);
            }
            i += bestLen;
        } else {
            flag(1);
            s += data[i++];
        }
    }
    flag(0), flag(1);
    s += '\xFF';
    s += '\xF8';
    s += '\0';
    return LzxBlock(static_cast<uint32_t>(data.size()), s);
}

std::string BuildMdc(const std::vector<MdcTrack>& tracks, const std::vector<MdcVoice>& voices,
                     const std::string& title, const std::string& pdxName) {
    std::string f(64, '\0');
    f.replace(0, 4, "MDC\x1A");
    // Track table: count, 8-byte entries, then the events.
    const size_t table = f.size();
    SetLong(f, 16, static_cast<uint32_t>(table));
    PutWord(f, static_cast<int>(tracks.size()));
    const size_t entries = f.size();
    f += std::string(8 * tracks.size(), '\0');
    for (size_t i = 0; i < tracks.size(); ++i) {
        SetLong(f, entries + 8 * i, static_cast<uint32_t>(f.size() - table));
        f[entries + 8 * i + 5] = static_cast<char>(tracks[i].channel);
        f += tracks[i].events;
    }
    if (!title.empty()) {
        SetLong(f, 20, static_cast<uint32_t>(f.size()));
        f += title + std::string(1, '\0');
    }
    if (!voices.empty()) {
        SetLong(f, 24, static_cast<uint32_t>(f.size()));
        std::string block(4, '\0');
        PutWord(block, static_cast<int>(voices.size()));
        for (const MdcVoice& v : voices) {
            std::string rec(30, '\0');
            SetWord(rec, 0, 30);
            rec[2] = static_cast<char>(v.number >= 128 ? 1 : 0);
            rec[3] = static_cast<char>(v.number >= 128 ? v.number - 128 + 128 : v.number);
            rec.replace(4, std::min<size_t>(26, v.data.size()), v.data.substr(0, 26));
            block += rec;
        }
        SetLong(block, 0, static_cast<uint32_t>(block.size()));
        f += block;
    }
    if (!pdxName.empty()) {
        SetLong(f, 28, static_cast<uint32_t>(f.size()));
        f += pdxName + std::string(1, '\0');
    }
    return f;
}

}  // namespace vorn::kit

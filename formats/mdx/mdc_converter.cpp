// SPDX-License-Identifier: MIT
#include "formats/mdx/mdc_converter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace vorn::mdx {

namespace {

constexpr size_t kMaxOutput = 16u << 20;
constexpr int kMaxLoopDepth = 32;

uint32_t Long(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct LfoRecord {
    uint8_t command = 0;  // 0xEC pitch, 0xEB volume
    bool on = false;
    int wave = 0, period = 0, amplitude = 0;
    int present = 0;  // 1 wave, 2 period, 4 amplitude
};

// Reads one track's events, bounded by [begin, end) of the file.
class EventReader {
public:
    EventReader(const uint8_t* data, size_t begin, size_t end)
        : m_d(data), m_pos(begin), m_end(end) {}
    bool AtEnd() const { return m_pos >= m_end; }
    size_t pos() const { return m_pos; }
    void Seek(size_t p) { m_pos = p; }
    int Byte() { return m_pos < m_end ? m_d[m_pos++] : -1; }
    int Peek(size_t ahead = 0) const { return m_pos + ahead < m_end ? m_d[m_pos + ahead] : -1; }
    int Word() {
        const int hi = Byte(), lo = Byte();
        return lo < 0 ? -1 : (hi << 8 | lo);
    }
    int SignedWord() {
        const int w = Word();
        return w < 0 ? INT32_MIN : static_cast<int16_t>(w);
    }
    // A run of 7-bit groups, most significant first; -1 when it runs off.
    long Varint() {
        long v = 0;
        for (int i = 0; i < 5; ++i) {
            const int b = Byte();
            if (b < 0) return -1;
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) return v;
        }
        return -1;
    }
    bool Skip(size_t n) {
        if (n > m_end - m_pos) return false;
        m_pos += n;
        return true;
    }

private:
    const uint8_t* m_d;
    size_t m_pos, m_end;
};

// Steps over one event; false for a byte outside the event table or a
// short event.
bool SkipEvent(EventReader& r, int c) {
    if (c < 0x80) {
        const int v = r.Byte();
        if (v < 0) return false;
        if (v & 0x80) return true;
        return r.Varint() >= 0 && r.Varint() >= 0;
    }
    switch (c) {
        case 0x80:
        case 0xC1:
        case 0xC4:
        case 0xC6:
        case 0xC9:
            return r.Varint() >= 0;
        case 0x81:
            return r.Byte() >= 0 && r.Varint() >= 0;
        case 0x86:
        case 0x8E:
        case 0xFF:
            return true;
        case 0x88:
        case 0x89:
        case 0x8A:
        case 0xB0:
        case 0xC2:
        case 0xE8:
        case 0xF0:
            return r.Skip(2);
        case 0xA2:
        case 0xA3:
        case 0xA6:
        case 0xAC:
        case 0xAE:
        case 0xC0:
        case 0xC5:
        case 0xC7:
        case 0xE0:
        case 0xE5:
        case 0xEF:
            return r.Skip(1);
        case 0xB8:
            return r.Skip(2) && r.Varint() >= 0;
        case 0xE7: {
            const int b = r.Byte();
            return b >= 0 && ((b & 0x80) || r.Skip(4));
        }
        default:
            return false;
    }
}

class Translator {
public:
    explicit Translator(std::vector<uint8_t>& out) : m_out(out) {}

    void Track(const uint8_t* data, size_t begin, size_t end);

private:
    void Put(int b) { m_out.push_back(static_cast<uint8_t>(b)); }
    bool Full() const { return m_out.size() > kMaxOutput; }
    void PutWord(int w) {
        Put((w >> 8) & 0xFF);
        Put(w & 0xFF);
    }
    void CloseTie() {
        if (m_tie) Put(0xF7);
        m_tie = false;
    }
    void Flush(LfoRecord& lfo);
    void FlushBoth() {
        Flush(m_pitch);
        Flush(m_volume);
    }
    void Rest(long n);
    void Note(int note, long step, long gate, int volume);
    void NotePieces(int noteByte, long length, bool more, int portaAmount);

    std::vector<uint8_t>& m_out;
    bool m_tie = false;
    long m_portaLength = 0;
    int m_portaAmount = 0;
    LfoRecord m_pitch, m_volume;
    struct Loop {
        size_t start = 0;
        long exit = -1;
        LfoRecord pitch, volume;
    };
    std::array<Loop, kMaxLoopDepth> m_loops{};
    int m_depth = 0;
};

void Translator::Flush(LfoRecord& lfo) {
    if (lfo.present != 7 || lfo.period == 0) return;
    const int step = std::max(1, std::abs(lfo.amplitude / lfo.period));
    Put(lfo.command);
    Put(lfo.wave);
    PutWord(lfo.wave == 0 ? step * 4 : step * 2);
    PutWord(lfo.wave == 1 ? lfo.amplitude / 256 : lfo.amplitude * 256 / step);
    lfo.present = 0;
    if (!lfo.on) {
        Put(lfo.command);
        Put(0x80);
    }
}

void Translator::Rest(long n) {
    if (n <= 0) return;
    FlushBoth();
    // A length read from the file can be 2^35 clocks: stop at the output limit.
    for (; n > 128 && !Full(); n -= 128) Put(0xF7), Put(0x7F);
    if (m_tie) Put(0xF7);
    Put(static_cast<int>(n - 1));
    m_tie = false;
}

// One part of a note, in pieces of 256 clocks; `more` when the note (or a
// tied note) goes on after this part.
void Translator::NotePieces(int noteByte, long length, bool more, int portaAmount) {
    const bool porta = portaAmount != 0;
    for (; length > 256 && !Full(); length -= 256) {
        if (porta) Put(0xF2), PutWord(portaAmount);
        Put(0xF7), Put(noteByte), Put(0xFF);
    }
    if (length <= 0) return;
    if (porta) Put(0xF2), PutWord(portaAmount);
    if (more) Put(0xF7);
    Put(noteByte);
    Put(static_cast<int>(length - 1));
}

void Translator::Note(int note, long step, long gate, int volume) {
    const int noteByte = note >= 15 ? std::min(note + 113, 0xDF) : 0x80;
    if (volume != 0) Put(0xFB), Put(volume ^ 0xFF);
    if (gate > step || m_tie) gate = step;
    long portaPart = 0;
    int portaAmount = 0;
    if (m_portaLength > 0) {
        portaPart = std::min(m_portaLength, gate);
        portaAmount = static_cast<int>(
            std::clamp<long>(long{m_portaAmount} * 256 / m_portaLength, INT16_MIN, INT16_MAX));
        if (portaAmount == 0) portaAmount = m_portaAmount < 0 ? -1 : 1;
        if (m_tie && gate < m_portaLength) {
            const long rest = m_portaLength - gate;
            m_portaAmount = static_cast<int>(rest * m_portaAmount / m_portaLength);
            m_portaLength = rest;
        } else {
            m_portaLength = 0;
        }
    }
    const long plain = gate - portaPart;
    NotePieces(noteByte, portaPart, plain > 0 || m_tie, portaAmount);
    NotePieces(noteByte, plain, m_tie, 0);
    m_tie = false;
    Rest(step - gate);
}

void Translator::Track(const uint8_t* data, size_t begin, size_t end) {
    m_pitch = LfoRecord{};
    m_pitch.command = 0xEC;
    m_volume = LfoRecord{};
    m_volume.command = 0xEB;
    // The loop point: the end marker's position + 3 + its offset.
    long loopPoint = -1;
    {
        EventReader r(data, begin, end);
        for (;;) {
            const int c = r.Byte();
            if (c < 0) break;
            if (c == 0xFE) {
                const int off = r.SignedWord();
                if (off != INT32_MIN && off != 0)
                    loopPoint = static_cast<long>(r.pos()) - 3 + 3 + off;
                break;
            }
            if (!SkipEvent(r, c)) break;
        }
    }
    long mdxLoop = -1;
    EventReader r(data, begin, end);
    auto finish = [&] { Put(0xF1), Put(0x00); };
    for (;;) {
        if (static_cast<long>(r.pos()) == loopPoint && mdxLoop < 0) {
            CloseTie();
            FlushBoth();
            mdxLoop = static_cast<long>(m_out.size());
        }
        if (m_out.size() > kMaxOutput) return finish();
        const int c = r.Byte();
        if (c < 0) return finish();
        if (c < 0x80 || c == 0x81) {
            int note = c, volume = 0;
            long step, gate;
            if (c == 0x81) {
                note = r.Byte();
                step = gate = r.Varint();
                if (note < 0 || step < 0) return finish();
                note &= 0x7F;
            } else {
                const int v = r.Byte();
                if (v < 0) return finish();
                if (v & 0x80) {
                    step = gate = v & 0x7F;
                } else {
                    volume = v;
                    step = r.Varint();
                    gate = r.Varint();
                    if (gate < 0) return finish();
                }
            }
            Note(note, step, gate, volume);
            continue;
        }
        switch (c) {
            case 0x80: {
                const long n = r.Varint();
                if (n < 0) return finish();
                m_portaLength = 0;
                Rest(n);
                break;
            }
            case 0x86:
                m_tie = true;
                break;
            case 0x88: {
                const int count = r.Byte();
                if (r.Byte() < 0) return finish();
                CloseTie();
                FlushBoth();
                if (m_depth >= kMaxLoopDepth) return finish();
                m_loops[size_t(m_depth++)] = Loop{m_out.size(), -1, {}, {}};
                Put(0xF6), Put(count), Put(0);
                break;
            }
            case 0x8A: {
                if (!r.Skip(2)) return finish();
                CloseTie();
                FlushBoth();
                if (m_depth == 0 || m_loops[size_t(m_depth - 1)].exit >= 0) return finish();
                Loop& loop = m_loops[size_t(m_depth - 1)];
                loop.pitch = m_pitch;
                loop.volume = m_volume;
                loop.exit = static_cast<long>(m_out.size());
                Put(0xF4), Put(0), Put(0);
                break;
            }
            case 0x89: {
                if (!r.Skip(2)) return finish();
                CloseTie();
                FlushBoth();
                if (m_depth == 0) return finish();
                Loop& loop = m_loops[size_t(--m_depth)];
                const long here = static_cast<long>(m_out.size());
                if (loop.exit >= 0) {
                    m_pitch = loop.pitch;
                    m_volume = loop.volume;
                    const long off = here - loop.exit - 2;
                    m_out[size_t(loop.exit) + 1] = static_cast<uint8_t>((off >> 8) & 0xFF);
                    m_out[size_t(loop.exit) + 2] = static_cast<uint8_t>(off & 0xFF);
                }
                Put(0xF5);
                PutWord(static_cast<int>((static_cast<long>(loop.start) - here) & 0xFFFF));
                break;
            }
            case 0x8E:
            case 0xFF:
                break;
            case 0xEF:
                if (r.Byte() < 0) return finish();
                break;
            case 0xA2: {
                const int v = r.Byte();
                if (v < 0) return finish();
                Put(0xFB), Put((v & 0x80) ? (v & 0x0F) : (v ^ 0xFF));
                break;
            }
            case 0xA3: {
                const int v = r.Byte();
                if (v < 0) return finish();
                const int n = static_cast<int8_t>(v);
                for (int i = 0; i < std::abs(n); ++i) Put(n > 0 ? 0xF9 : 0xFA);
                break;
            }
            case 0xA6: {
                const int v = r.Byte();
                if (v < 0) return finish();
                const int p = static_cast<int8_t>(v);
                if (p >= -16 && p <= -13) Put(0xFC), Put(p + 16);
                break;
            }
            case 0xAC: {
                const int v = r.Byte();
                if (v < 0) return finish();
                Put(0xF3), PutWord(static_cast<int8_t>(v) & 0xFFFF);
                break;
            }
            case 0xB0: {
                const int w = r.Word();
                if (w < 0) return finish();
                Put(0xF3), PutWord(w);
                break;
            }
            case 0xAE: {
                const int v = r.Byte();
                if (v < 0) return finish();
                Put(0xF8), Put(v == 0 ? 8 : v);
                break;
            }
            case 0xB8: {
                const int a = r.SignedWord();
                const long p = r.Varint();
                if (a == INT32_MIN || p < 0) return finish();
                m_portaAmount = a;
                m_portaLength = p;
                break;
            }
            case 0xC0:
            case 0xC5: {
                const int v = r.Byte();
                if (v < 0) return finish();
                LfoRecord& lfo = c == 0xC0 ? m_pitch : m_volume;
                if (v & 0x80) {
                    Put(lfo.command), Put(v);
                    lfo.on = (v & 1) != 0;
                    Flush(lfo);
                } else {
                    lfo.wave = v;
                    lfo.present |= 1;
                }
                break;
            }
            case 0xC1:
            case 0xC6: {
                const long p = r.Varint();
                if (p < 0) return finish();
                LfoRecord& lfo = c == 0xC1 ? m_pitch : m_volume;
                lfo.period = static_cast<int>(std::min<long>(p, 0xFFFF));
                lfo.present |= 2;
                break;
            }
            case 0xC2: {
                const int a = r.SignedWord();
                if (a == INT32_MIN) return finish();
                m_pitch.amplitude = a;
                m_pitch.present |= 4;
                break;
            }
            case 0xC7: {
                const int v = r.Byte();
                if (v < 0) return finish();
                m_volume.amplitude = static_cast<int8_t>(v);
                m_volume.present |= 4;
                break;
            }
            case 0xC4:
            case 0xC9: {
                const long d = r.Varint();
                if (d < 0) return finish();
                Put(0xE9), Put(static_cast<int>(std::clamp<long>(d, 1, 255)));
                if (c == 0xC4 && r.Peek() == 0xC9) {
                    const size_t at = r.pos();
                    r.Byte();
                    if (r.Varint() != d) r.Seek(at);
                }
                break;
            }
            case 0xE0:
            case 0xE5: {
                const int v = r.Byte();
                if (v < 0) return finish();
                Put(c == 0xE0 ? 0xFD : 0xED), Put(v);
                break;
            }
            case 0xE7: {
                const int v = r.Byte();
                if (v < 0) return finish();
                Put(0xEA), Put(v);
                if (!(v & 0x80))
                    for (int i = 0; i < 4; ++i) {
                        const int b = r.Byte();
                        if (b < 0) return finish();
                        Put(b);
                    }
                break;
            }
            case 0xE8: {
                const int reg = r.Byte(), v = r.Byte();
                if (v < 0) return finish();
                Put(0xFE), Put(reg), Put(v);
                break;
            }
            case 0xF0: {
                const int t = r.Word();
                if (t < 0) return finish();
                Put(0xFF), Put(t == 0 ? 0 : std::clamp(256 - 4883 / t, 0, 255));
                break;
            }
            case 0xFE:
                if (mdxLoop >= 0) {
                    CloseTie();
                    FlushBoth();
                    const long here = static_cast<long>(m_out.size());
                    Put(0xF1);
                    PutWord(static_cast<int>((mdxLoop - here - 3) & 0xFFFF));
                    return;
                }
                return finish();
            default:
                return finish();
        }
    }
}

}  // namespace

std::vector<uint8_t> ConvertMdcToMdx(const uint8_t* mdc, size_t size) {
    std::vector<uint8_t> out;
    if (!mdc || size < 64 || memcmp(mdc, "MDC\x1A", 4) != 0) return {};
    const uint32_t table = Long(mdc + 16), titleAt = Long(mdc + 20), voicesAt = Long(mdc + 24),
                   pdxAt = Long(mdc + 28);
    out.reserve(4096);
    // Header line.
    bool lineEnd = false;
    if (titleAt && titleAt < size) {
        for (size_t i = titleAt; i < size && mdc[i] != 0x1A && mdc[i] != 0; ++i) {
            out.push_back(mdc[i]);
            lineEnd = mdc[i] == '\r' || mdc[i] == '\n';
        }
    }
    // The MDX loader needs the title ended by a line end.
    if (!lineEnd) out.push_back('\r'), out.push_back('\n');
    out.push_back(0x1A);
    if (pdxAt && pdxAt < size)
        for (size_t i = pdxAt; i < size && mdc[i] != 0; ++i) out.push_back(mdc[i]);
    out.push_back(0);
    const size_t bodyStart = out.size();
    out.resize(bodyStart + 34, 0);
    auto setOffset = [&](size_t at, size_t value) {
        if (value > 0xFFFF) return false;
        out[at] = static_cast<uint8_t>(value >> 8);
        out[at + 1] = static_cast<uint8_t>(value & 0xFF);
        return true;
    };
    const bool hasTable = table && size >= 2 && table <= size - 2;
    const size_t entries = hasTable ? (mdc[table] << 8 | mdc[table + 1]) : 0;
    for (int i = 0; i < 16; ++i) {
        if (!setOffset(bodyStart + 2 + 2 * size_t(i), out.size() - bodyStart)) return {};
        if (i == 0) out.push_back(0xE8);
        const int wanted = i < 8 ? i : 0x10 + i - 8;
        long data = -1;
        for (size_t e = 0; e < entries; ++e) {
            const size_t at = table + 2 + 8 * e;
            if (at + 8 > size) break;
            if (mdc[at + 5] != wanted) continue;
            const size_t offset = Long(mdc + at);
            if (offset < size - table) data = static_cast<long>(table + offset);
            break;
        }
        if (data < 0) {
            out.push_back(0xF1), out.push_back(0x00);
            continue;
        }
        Translator(out).Track(mdc, size_t(data), size);
        if (out.size() > kMaxOutput) return {};
    }
    if (!setOffset(bodyStart, out.size() - bodyStart)) return {};
    if (voicesAt && voicesAt < size && size - voicesAt >= 6) {
        const size_t blockEnd = std::min<size_t>(size, voicesAt + size_t{Long(mdc + voicesAt)});
        const int count = mdc[voicesAt + 4] << 8 | mdc[voicesAt + 5];
        size_t at = voicesAt + 6;
        for (int v = 0; v < count && at + 30 <= blockEnd; ++v) {
            const size_t length = size_t(mdc[at] << 8 | mdc[at + 1]);
            int number = mdc[at + 3];
            if (mdc[at + 2] & 1) number -= 128;
            out.push_back(static_cast<uint8_t>(number));
            out.insert(out.end(), mdc + at + 4, mdc + at + 30);
            if (length < 30) break;
            at += length;
        }
    }
    return out;
}

}  // namespace vorn::mdx

// SPDX-License-Identifier: MIT
#include "tests/kit/chip_builders.h"

#include <algorithm>

namespace vorn::kit {
namespace {

void Put16(std::string& s, size_t at, int v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char((v >> 8) & 0xFF);
}
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
void PutText(std::string& s, size_t at, size_t size, const std::string& text) {
    std::copy_n(text.begin(), std::min(text.size(), size - 1), s.begin() + long(at));
}
void Emit(std::vector<uint8_t>& code, std::initializer_list<int> bytes) {
    for (int b : bytes) code.push_back(uint8_t(b));
}

// 6502: TAY; enable the channels; $4000-$4003 from two tables indexed by Y.
std::vector<uint8_t> NesSquareProgram(const std::vector<int>& periods, int origin, int* play) {
    std::vector<uint8_t> c;
    const int tables = origin + 0x1E;
    const int lo = tables, hi = tables + int(periods.size());
    Emit(c, {0xA8});                      // TAY
    Emit(c, {0xA9, 0x0F});                // LDA #$0F
    Emit(c, {0x8D, 0x15, 0x40});          // STA $4015
    Emit(c, {0xA9, 0xBF});                // LDA #$BF: duty 2, halt, constant volume 15
    Emit(c, {0x8D, 0x00, 0x40});          // STA $4000
    Emit(c, {0xA9, 0x08});                // LDA #$08: sweep off, negate (never mutes)
    Emit(c, {0x8D, 0x01, 0x40});          // STA $4001
    Emit(c, {0xB9, lo & 0xFF, lo >> 8});  // LDA lo,Y
    Emit(c, {0x8D, 0x02, 0x40});          // STA $4002
    Emit(c, {0xB9, hi & 0xFF, hi >> 8});  // LDA hi,Y
    Emit(c, {0x8D, 0x03, 0x40});          // STA $4003
    Emit(c, {0x60});                      // RTS
    *play = origin + int(c.size());
    Emit(c, {0x60});  // play: RTS
    for (int p : periods) c.push_back(uint8_t(p & 0xFF));
    for (int p : periods) c.push_back(uint8_t(0xF8 | ((p >> 8) & 7)));
    return c;
}

}  // namespace

double NesSquareHz(int period) { return 1789772.727 / (16.0 * (period + 1)); }
double GbSquareHz(int reg) { return 131072.0 / (2048 - reg); }
double AyToneHz(int period) { return 1789772.5 / (16.0 * period); }

std::string MakeSquareNsf(const std::vector<int>& periods, const NsfOptions& o) {
    std::string s(0x80, '\0');
    s.replace(0, 5, "NESM\x1A");
    s[5] = 1;
    s[6] = char(o.songCount < 0 ? int(periods.size()) : o.songCount);
    s[7] = char(o.firstSong);
    int play = 0;
    const std::vector<uint8_t> code = NesSquareProgram(periods, o.loadAddress, &play);
    Put16(s, 8, o.loadAddress);
    Put16(s, 10, o.loadAddress);
    Put16(s, 12, play);
    PutText(s, 0x0E, 32, o.title);
    PutText(s, 0x2E, 32, o.artist);
    PutText(s, 0x4E, 32, o.copyright);
    Put16(s, 0x6E, 16666);
    Put16(s, 0x78, 20000);
    s.append(code.begin(), code.end());
    return s;
}

std::string NsfeChunk(const std::string& id, const std::string& data) {
    std::string c(8, '\0');
    Put32(c, 0, uint32_t(data.size()));
    c.replace(4, 4, id.substr(0, 4));
    return c + data;
}

std::string MakeSquareNsfe(const std::vector<int>& periods,
                           const std::vector<std::string>& titles) {
    int play = 0;
    const std::vector<uint8_t> code = NesSquareProgram(periods, 0x8000, &play);
    std::string info(10, '\0');
    Put16(info, 0, 0x8000);
    Put16(info, 2, 0x8000);
    Put16(info, 4, play);
    info[8] = char(periods.size());
    std::string s =
        "NSFE" + NsfeChunk("INFO", info) + NsfeChunk("DATA", std::string(code.begin(), code.end()));
    if (!titles.empty()) {
        std::string labels;
        for (const std::string& t : titles) labels += t + '\0';
        s += NsfeChunk("tlbl", labels);
    }
    return s + NsfeChunk("NEND", "");
}

// SM83: E = song; sound on; channel 1 set up; NR13/NR14 from two tables.
std::vector<uint8_t> GbSquareProgram(const std::vector<int>& regs, int origin, int* play,
                                     int panning) {
    std::vector<uint8_t> c;
    const int lo = origin + 0x30, hi = lo + int(regs.size());
    Emit(c, {0x5F});                      // LD E,A
    Emit(c, {0x3E, 0x80});                // LD A,$80
    Emit(c, {0xE0, 0x26});                // LDH (NR52),A: sound on
    Emit(c, {0x3E, 0x77});                // LD A,$77
    Emit(c, {0xE0, 0x24});                // LDH (NR50),A: full master volume
    Emit(c, {0x3E, panning});             // LD A,panning
    Emit(c, {0xE0, 0x25});                // LDH (NR51),A: channel 1's outputs
    Emit(c, {0x3E, 0x00});                // LD A,0
    Emit(c, {0xE0, 0x10});                // LDH (NR10),A: no sweep
    Emit(c, {0x3E, 0x80});                // LD A,$80
    Emit(c, {0xE0, 0x11});                // LDH (NR11),A: 50 % duty
    Emit(c, {0x3E, 0xF0});                // LD A,$F0
    Emit(c, {0xE0, 0x12});                // LDH (NR12),A: volume 15, no envelope
    Emit(c, {0x16, 0x00});                // LD D,0
    Emit(c, {0x21, lo & 0xFF, lo >> 8});  // LD HL,lo
    Emit(c, {0x19});                      // ADD HL,DE
    Emit(c, {0x7E});                      // LD A,(HL)
    Emit(c, {0xE0, 0x13});                // LDH (NR13),A
    Emit(c, {0x21, hi & 0xFF, hi >> 8});  // LD HL,hi
    Emit(c, {0x19});                      // ADD HL,DE
    Emit(c, {0x7E});                      // LD A,(HL)
    Emit(c, {0xF6, 0x80});                // OR $80: trigger
    Emit(c, {0xE0, 0x14});                // LDH (NR14),A
    Emit(c, {0xC9});                      // RET
    *play = origin + int(c.size());
    Emit(c, {0xC9});  // play: RET
    c.resize(size_t(lo - origin), 0);
    for (int r : regs) c.push_back(uint8_t(r & 0xFF));
    for (int r : regs) c.push_back(uint8_t((r >> 8) & 7));
    return c;
}

std::string MakeSquareGbs(const std::vector<int>& regs, const GbsOptions& o) {
    std::string s(0x70, '\0');
    s.replace(0, 3, "GBS");
    s[3] = 1;
    s[4] = char(o.songCount < 0 ? int(regs.size()) : o.songCount);
    s[5] = char(o.firstSong);
    int play = 0;
    const std::vector<uint8_t> code = GbSquareProgram(regs, o.loadAddress, &play, o.panning);
    Put16(s, 6, o.loadAddress);
    Put16(s, 8, o.loadAddress);
    Put16(s, 10, play);
    Put16(s, 12, 0xFFFE);
    PutText(s, 0x10, 32, o.title);
    PutText(s, 0x30, 32, o.artist);
    PutText(s, 0x50, 32, o.copyright);
    s.append(code.begin(), code.end());
    return s;
}

std::string MakeBusyGbs() {
    constexpr int kLoad = 0x0400, kLo = kLoad + 0x100, kHi = kLo + 16;
    std::vector<uint8_t> c;
    auto set = [&](int reg, int v) { Emit(c, {0x3E, v, 0xE0, reg}); };  // LD A,v; LDH (reg),A
    set(0x26, 0x80);                                                    // sound on
    set(0x24, 0x77);
    set(0x25, 0xFF);
    for (int i = 0; i < 16; ++i) set(0x30 + i, (i * 17 + 0x38) & 0xFF);  // a rough saw
    set(0x1A, 0x80);                                                     // wave on, full volume
    set(0x1C, 0x20);
    set(0x10, 0x00);  // no sweep
    set(0x11, 0x80);  // pulse 1 50 %, pulse 2 25 %
    set(0x16, 0x40);
    set(0x80, 0x00);  // frame counter in high RAM
    Emit(c, {0xC9});
    const int play = kLoad + int(c.size());
    Emit(c, {0xF0, 0x80, 0x3C, 0xE0, 0x80, 0x47});  // B = ++counter
    // Pulse 1: a new note every 8 frames from the table, decaying.
    Emit(c, {0x78, 0x0F, 0x0F, 0x0F, 0xE6, 0x0F, 0x5F, 0x16, 0x00});  // DE = (B >> 3) & 15
    Emit(c, {0x21, kLo & 0xFF, kLo >> 8, 0x19, 0x7E, 0xE0, 0x13});    // NR13 = lo[DE]
    set(0x12, 0xF3);
    Emit(c, {0x21, kHi & 0xFF, kHi >> 8, 0x19, 0x7E, 0x4F});                // C = hi[DE]
    Emit(c, {0x78, 0xE6, 0x07, 0x79, 0x20, 0x02, 0xF6, 0x80, 0xE0, 0x14});  // trigger on B & 7 == 0
    // Pulse 2: every other note a step higher, with vibrato, retriggered each 4 frames.
    Emit(c, {0x78, 0x0F, 0xE6, 0x0F, 0x5F});                  // E = (B >> 1) & 15
    Emit(c, {0x21, kLo & 0xFF, kLo >> 8, 0x19, 0x7E, 0x4F});  // C = lo[DE]
    Emit(c, {0x78, 0xE6, 0x03, 0x81, 0xE0, 0x18});            // NR23 = C + (B & 3)
    set(0x17, 0xA2);
    Emit(c, {0x21, kHi & 0xFF, kHi >> 8, 0x19, 0x7E, 0x4F});
    Emit(c, {0x78, 0xE6, 0x03, 0x79, 0x20, 0x02, 0xF6, 0x80, 0xE0, 0x19});
    // Wave: a slide, restarted every 16 frames.
    Emit(c, {0x78, 0x87, 0x87, 0xE0, 0x1D});  // NR33 = 4B
    Emit(c, {0x78, 0xE6, 0x0F, 0x3E, 0x06, 0x20, 0x02, 0xF6, 0x80, 0xE0, 0x1E});
    // Noise: fast clocks, 15- and 7-bit in turn, a short hit every other frame.
    Emit(c, {0x78, 0xE6, 0x0F, 0xF6, 0x20, 0xE0, 0x22});  // NR43 = B & 15 | $20
    set(0x21, 0xC2);
    Emit(c, {0x78, 0xE6, 0x01, 0x3E, 0x00, 0x20, 0x02, 0x3E, 0x80, 0xE0, 0x23});
    // Panning: the wave and noise wander, the pulses stay in the middle.
    Emit(c, {0x78, 0xE6, 0xCC, 0xF6, 0x33, 0xE0, 0x25});
    Emit(c, {0xC9});
    c.resize(size_t(kLo - kLoad), 0);
    static constexpr int kNotes[16] = {1546, 1602, 1650, 1673, 1714, 1750, 1783, 1798,
                                       1812, 1798, 1783, 1750, 1714, 1673, 1650, 1602};
    for (int n : kNotes) c.push_back(uint8_t(n & 0xFF));
    for (int n : kNotes) c.push_back(uint8_t(n >> 8));
    std::string s(0x70, '\0');
    s.replace(0, 3, "GBS");
    s[3] = 1;
    s[4] = 1;
    s[5] = 1;
    Put16(s, 6, kLoad);
    Put16(s, 8, kLoad);
    Put16(s, 10, play);
    Put16(s, 12, 0xFFFE);
    PutText(s, 0x10, 32, "Kit Busy");
    s.append(c.begin(), c.end());
    return s;
}

std::string MakeSquareGbr(const std::vector<int>& regs, const GbrOptions& o) {
    constexpr int kOrigin = 0x0150;
    std::string s(0x20, '\0');
    s.replace(0, 4, "GBRF");
    s[4] = char(o.banks);
    s[5] = char(o.bank0);
    s[6] = char(o.bank1);
    s[7] = char(o.timerFlags);
    int play = 0;
    const std::vector<uint8_t> code = GbSquareProgram(regs, kOrigin, &play);
    Put16(s, 8, kOrigin);
    Put16(s, 10, (o.timerFlags & 1) ? play : 0);
    Put16(s, 12, (o.timerFlags & 2) ? play : 0);
    s[14] = char(o.tma);
    s[15] = char(o.tac);
    std::string data(size_t(0x4000) * size_t(std::max(o.banks, 0)), '\0');
    if (data.size() >= kOrigin + code.size())
        std::copy(code.begin(), code.end(), data.begin() + kOrigin);
    return s + data;
}

std::string MakeToneKss(int period) {
    constexpr int kLoad = 0x4000;
    std::vector<uint8_t> c;
    auto ay = [&](int reg, int value) {
        Emit(c, {0x3E, reg, 0xD3, 0xA0});           // LD A,reg; OUT ($A0),A
        Emit(c, {0x3E, value & 0xFF, 0xD3, 0xA1});  // LD A,value; OUT ($A1),A
    };
    ay(0, period & 0xFF);
    ay(1, (period >> 8) & 0x0F);
    ay(7, 0x3E);  // tone A only
    ay(8, 15);
    Emit(c, {0xC9});  // RET
    const int play = kLoad + int(c.size());
    Emit(c, {0xC9});
    std::string s(0x10, '\0');
    s.replace(0, 4, "KSCC");
    Put16(s, 4, kLoad);
    Put16(s, 6, int(c.size()));
    Put16(s, 8, kLoad);
    Put16(s, 10, play);
    s.append(c.begin(), c.end());
    return s;
}

double HuPsgHz(int f) { return 3579545.0 / (32.0 * f); }

std::string MakeHes(const std::vector<uint8_t>& block, int init, const std::vector<int>& mprs,
                    uint32_t loadAddress, int firstSong) {
    std::string s(0x20, '\0');
    s.replace(0, 4, "HESM");
    s[5] = char(firstSong);
    Put16(s, 6, init);
    for (size_t i = 0; i < 8 && i < mprs.size(); ++i) s[8 + i] = char(mprs[i]);
    s.replace(0x10, 4, "DATA");
    Put32(s, 0x14, uint32_t(block.size()));
    Put32(s, 0x18, loadAddress);
    s.append(block.begin(), block.end());
    return s;
}

std::string MakeToneHes(const std::vector<int>& values, const HesOptions& o) {
    constexpr int kOrigin = 0xE000;
    std::vector<uint8_t> c;
    const auto here = [&] { return kOrigin + int(c.size()); };
    const auto patch16 = [&](size_t at, int v) {
        c[at] = uint8_t(v);
        c[at + 1] = uint8_t(v >> 8);
    };
    Emit(c, {0x85, 0x00, 0xD4});              // STA $00 (the song); CSH
    Emit(c, {0xA9, 0xFF, 0x8D, 0x01, 0x08});  // main balance full
    if (o.channel == 0)
        Emit(c, {0x9C, 0x00, 0x08});  // channel 1
    else
        Emit(c, {0xA9, uint8_t(o.channel), 0x8D, 0x00, 0x08});
    Emit(c, {0xA9, 0x40, 0x8D, 0x04, 0x08});  // rewind the waveform writes
    Emit(c, {0x9C, 0x04, 0x08});
    Emit(c, {0xA0, 0x10, 0xA9, 0x1F, 0x8D, 0x06, 0x08, 0x88, 0xD0, 0xF8});  // 16 x 31
    Emit(c, {0xA0, 0x10, 0x9C, 0x06, 0x08, 0x88, 0xD0, 0xFA});              // 16 x 0
    Emit(c, {0xA9, 0xFF, 0x8D, 0x05, 0x08});                                // balance full
    Emit(c, {0xA9, 0x9F, 0x8D, 0x04, 0x08});                                // on, volume 31
    size_t setCall = 0;
    switch (o.driver) {
        case HesDriver::Init:
            setCall = c.size() + 1;
            Emit(c, {0x20, 0, 0});  // JSR set
            break;
        case HesDriver::Vblank:
            Emit(c, {0x03, 0x05, 0x13, 0x08, 0x23, 0x00});  // ST0 #5; ST1 #8; ST2 #0
            break;
        case HesDriver::Timer:
            Emit(c, {0xA9, 0x10, 0x8D, 0x00, 0x0C});  // reload 16
            Emit(c, {0xA9, 0x01, 0x8D, 0x01, 0x0C});  // start
            Emit(c, {0x9C, 0x02, 0x14});              // every interrupt enabled
            break;
    }
    Emit(c, {0x58, 0x60});  // CLI; RTS
    const int set = here();
    if (setCall) patch16(setCall, set);
    const size_t tables = c.size() + 1;
    Emit(c, {0xA6, 0x00, 0xBD, 0, 0, 0x8D, 0x02, 0x08});  // LDX $00; LDA lo,X; STA
    Emit(c, {0xBD, 0, 0, 0x8D, 0x03, 0x08, 0x60});        // LDA hi,X; STA; RTS
    const int vblank = here();
    Emit(c, {0xAD, 0x00, 0x00, 0x20, uint8_t(set), uint8_t(set >> 8), 0x40});  // ack; JSR; RTI
    const int timer = here();
    Emit(c, {0x8D, 0x03, 0x14, 0x20, uint8_t(set), uint8_t(set >> 8), 0x40});
    const int rti = here();
    Emit(c, {0x40});
    const int lo = here();
    for (int v : values) c.push_back(uint8_t(v));
    const int hi = here();
    for (int v : values) c.push_back(uint8_t(v >> 8));
    patch16(tables + 2, lo);
    patch16(tables + 8, hi);
    c.resize(0x2000, 0xEA);
    const int vectors[] = {rti, vblank, timer, rti, kOrigin};  // $FFF6..$FFFE
    for (size_t i = 0; i < 5; ++i) {
        c[0x1FF6 + 2 * i] = uint8_t(vectors[i]);
        c[0x1FF7 + 2 * i] = uint8_t(vectors[i] >> 8);
    }
    const int page = int(o.loadAddress >> 13);
    return MakeHes(c, kOrigin, {0xFF, 0xF8, 0, 0, 0, 0, 0, page}, o.loadAddress, o.firstSong);
}

}  // namespace vorn::kit

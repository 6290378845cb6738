// SPDX-License-Identifier: MIT
#include "tests/kit/spc_builder.h"

#include <algorithm>
#include <cstring>

namespace vorn::kit {

namespace {
constexpr size_t kRam = 0x100;
constexpr size_t kDsp = 0x10100;
constexpr size_t kExtra = 0x101C0;
}  // namespace

SpcBuilder::SpcBuilder() : m_bytes(kSpcSnapshotSize, '\0') {
    const char* sig = "SNES-SPC700 Sound File Data v0.30";
    memcpy(&m_bytes[0], sig, strlen(sig));
    m_bytes[0x21] = 26;
    m_bytes[0x22] = 26;
    m_bytes[0x23] = 26;
    m_bytes[0x24] = 30;
    Registers(0x0200);
    Dsp(0x6C, 0x20);
}

void SpcBuilder::Text(size_t offset, size_t size, const std::string& text) {
    memset(&m_bytes[offset], 0, size);
    memcpy(&m_bytes[offset], text.data(), std::min(size, text.size()));
}

SpcBuilder& SpcBuilder::SongTitle(const std::string& t) {
    Text(0x2E, 32, t);
    return *this;
}
SpcBuilder& SpcBuilder::GameTitle(const std::string& t) {
    Text(0x4E, 32, t);
    return *this;
}
SpcBuilder& SpcBuilder::Comment(const std::string& t) {
    Text(0x7E, 32, t);
    return *this;
}
SpcBuilder& SpcBuilder::Artist(const std::string& t) {
    Text(0xB1, 32, t);
    return *this;
}

SpcBuilder& SpcBuilder::NoTag() {
    m_bytes[0x23] = 27;
    return *this;
}

SpcBuilder& SpcBuilder::Registers(uint16_t pc, uint8_t a, uint8_t x, uint8_t y, uint8_t psw,
                                  uint8_t sp) {
    m_bytes[0x25] = static_cast<char>(pc & 0xFF);
    m_bytes[0x26] = static_cast<char>(pc >> 8);
    m_bytes[0x27] = static_cast<char>(a);
    m_bytes[0x28] = static_cast<char>(x);
    m_bytes[0x29] = static_cast<char>(y);
    m_bytes[0x2A] = static_cast<char>(psw);
    m_bytes[0x2B] = static_cast<char>(sp);
    return *this;
}

SpcBuilder& SpcBuilder::Ram(uint16_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        m_bytes[kRam + static_cast<uint16_t>(address + i)] = static_cast<char>(bytes[i]);
    return *this;
}

SpcBuilder& SpcBuilder::Dsp(uint8_t reg, uint8_t value) {
    m_bytes[kDsp + (reg & 0x7F)] = static_cast<char>(value);
    return *this;
}

SpcBuilder& SpcBuilder::ExtraRam(const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size() && i < 64; ++i)
        m_bytes[kExtra + i] = static_cast<char>(bytes[i]);
    return *this;
}

SpcAsm& SpcAsm::Bytes(std::initializer_list<uint8_t> b) {
    m_code.insert(m_code.end(), b);
    return *this;
}

SpcAsm& SpcAsm::MovDpImm(uint8_t dp, uint8_t imm) { return Bytes({0x8F, imm, dp}); }
SpcAsm& SpcAsm::WriteDsp(uint8_t reg, uint8_t value) {
    return MovDpImm(0xF2, reg).MovDpImm(0xF3, value);
}
SpcAsm& SpcAsm::MovADp(uint8_t dp) { return Bytes({0xE4, dp}); }
SpcAsm& SpcAsm::MovYImm(uint8_t imm) { return Bytes({0x8D, imm}); }

SpcAsm& SpcAsm::Branch(uint8_t op, uint16_t target) {
    m_code.push_back(op);
    int rel = static_cast<int>(target) - static_cast<int>(Here() + 1);
    m_code.push_back(static_cast<uint8_t>(static_cast<int8_t>(rel)));
    return *this;
}

SpcAsm& SpcAsm::Beq(uint16_t t) { return Branch(0xF0, t); }
SpcAsm& SpcAsm::Bne(uint16_t t) { return Branch(0xD0, t); }
SpcAsm& SpcAsm::Bra(uint16_t t) { return Branch(0x2F, t); }
SpcAsm& SpcAsm::DbnzY(uint16_t t) { return Branch(0xFE, t); }

SpcAsm& SpcAsm::WaitTimer0(uint8_t ticks) {
    MovYImm(ticks);
    uint16_t poll = Here();
    MovADp(0xFD);
    Beq(poll);
    return DbnzY(poll);
}

std::vector<uint8_t> BrrBlock(uint8_t header, const std::vector<int>& nibbles) {
    std::vector<uint8_t> b(9, 0);
    b[0] = header;
    for (size_t i = 0; i < 16 && i < nibbles.size(); ++i) {
        uint8_t n = static_cast<uint8_t>(nibbles[i] & 15);
        b[1 + i / 2] |= (i & 1) ? n : static_cast<uint8_t>(n << 4);
    }
    return b;
}

std::string MakeToneSpc(const ToneSpcOptions& o) {
    SpcBuilder spc;
    spc.SongTitle(o.song).GameTitle(o.game).Artist(o.artist).Comment(o.comment);
    // Directory at $0300: sample 0 starts and loops at $0400.
    spc.Ram(0x0300, {0x00, 0x04, 0x00, 0x04});
    // A square wave: 16 samples at +7, 16 at -7 (shift 11), looping.
    std::vector<uint8_t> brr = BrrBlock(0xB0, std::vector<int>(16, 7));
    std::vector<uint8_t> low = BrrBlock(0xB3, std::vector<int>(16, -7));
    brr.insert(brr.end(), low.begin(), low.end());
    spc.Ram(0x0400, brr);

    SpcAsm a(0x0200);
    a.WriteDsp(0x6C, 0x20)     // FLG: echo writes off, not muted
        .WriteDsp(0x5D, 0x03)  // DIR
        .WriteDsp(0x0C, o.masterVolume)
        .WriteDsp(0x1C, o.masterVolume)
        .WriteDsp(0x2C, 0x00)
        .WriteDsp(0x3C, 0x00)
        .WriteDsp(0x00, o.voiceVolume)
        .WriteDsp(0x01, o.voiceVolume)
        .WriteDsp(0x02, o.pitch & 0xFF)
        .WriteDsp(0x03, o.pitch >> 8)
        .WriteDsp(0x04, 0x00)  // SRCN
        .WriteDsp(0x05, o.adsr1)
        .WriteDsp(0x06, o.adsr2)
        .MovDpImm(0xFA, 0x80)  // timer 0: 128 steps of 8 kHz = 16 ms
        .MovDpImm(0xF1, 0x01);
    if (o.echoDelay) {
        a.WriteDsp(0x6D, 0x80).WriteDsp(0x7D, o.echoDelay).WriteDsp(0x0D, o.echoFeedback);
        a.WriteDsp(0x2C, o.echoVolume)
            .WriteDsp(0x3C, o.echoVolume)
            .WriteDsp(0x4D, 0x01)
            .WriteDsp(0x0F, 0x7F);
        a.WaitTimer0(static_cast<uint8_t>(o.echoDelay + 1));  // the new delay takes hold
        a.WriteDsp(0x6C, 0x00);                               // echo writes on
    }
    uint16_t loop = a.Here();
    a.WriteDsp(0x5C, 0x00).WriteDsp(0x4C, 0x01);
    if (o.onTicks == 0) {
        uint16_t spin = a.Here();
        a.Bra(spin);
    } else {
        a.WaitTimer0(o.onTicks).WriteDsp(0x5C, 0x01).WaitTimer0(o.offTicks).Bra(loop);
    }
    spc.Ram(a.origin(), a.code());
    return spc.bytes();
}

std::string MakeChordSpc() {
    SpcBuilder spc;
    spc.SongTitle("Chord").GameTitle("Vorn Tests");
    // The program is longer than 256 bytes: directory and sample sit above it
    // (at $0300 the program's own bytes would overwrite them).
    spc.Ram(0x0800, {0x00, 0x09, 0x00, 0x09});
    std::vector<uint8_t> brr = BrrBlock(0xB0, std::vector<int>(16, 7));
    std::vector<uint8_t> low = BrrBlock(0xB3, std::vector<int>(16, -7));
    brr.insert(brr.end(), low.begin(), low.end());
    spc.Ram(0x0900, brr);
    SpcAsm a(0x0200);
    a.WriteDsp(0x6C, 0x00)  // echo writes on
        .WriteDsp(0x5D, 0x08)
        .WriteDsp(0x0C, 0x20)
        .WriteDsp(0x1C, 0x20)
        .WriteDsp(0x2C, 0x20)
        .WriteDsp(0x3C, 0x20)
        .WriteDsp(0x0D, 0x40)   // EFB
        .WriteDsp(0x4D, 0xFF)   // EON
        .WriteDsp(0x6D, 0x80)   // ESA
        .WriteDsp(0x7D, 0x04);  // EDL
    const uint8_t fir[8] = {0x60, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00, 0x00};
    for (int t = 0; t < 8; ++t) a.WriteDsp(static_cast<uint8_t>(t * 0x10 + 0x0F), fir[t]);
    for (int v = 0; v < 8; ++v) {
        uint8_t base = static_cast<uint8_t>(v * 0x10);
        a.WriteDsp(base, 0x10).WriteDsp(base + 1, 0x10).WriteDsp(base + 2, 0x00);
        a.WriteDsp(base + 3, static_cast<uint8_t>(0x08 + v)).WriteDsp(base + 4, 0x00);
        a.WriteDsp(base + 5, 0x8F).WriteDsp(base + 6, 0xE0);
    }
    a.MovDpImm(0xFA, 0x20).MovDpImm(0xF1, 0x01);
    uint16_t loop = a.Here();
    a.WriteDsp(0x4C, 0xFF).WaitTimer0(16).Bra(loop);
    if (a.origin() + a.code().size() > 0x0800) return {};  // would overwrite the directory
    spc.Ram(a.origin(), a.code());
    return spc.bytes();
}

}  // namespace vorn::kit

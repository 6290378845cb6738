// SPDX-License-Identifier: MIT
// SPC snapshot fixtures: a builder for the 66048-byte file, a tiny SPC700
// assembler for hand-written programs, BRR blocks, and a ready tone snapshot
// whose program programs the DSP through $F2/$F3.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vorn::kit {

constexpr size_t kSpcSnapshotSize = 66048;

class SpcBuilder {
public:
    // Signature, ID666 text tag, PC $0200, SP $EF, zero RAM, FLG = 0x20.
    SpcBuilder();
    SpcBuilder& SongTitle(const std::string& text);
    SpcBuilder& GameTitle(const std::string& text);
    SpcBuilder& Artist(const std::string& text);
    SpcBuilder& Comment(const std::string& text);
    SpcBuilder& NoTag();  // tag flag 27
    SpcBuilder& Registers(uint16_t pc, uint8_t a = 0, uint8_t x = 0, uint8_t y = 0, uint8_t psw = 0,
                          uint8_t sp = 0xEF);
    // Bytes into the RAM image from `address` (wrapping at 64 KB).
    SpcBuilder& Ram(uint16_t address, const std::vector<uint8_t>& bytes);
    SpcBuilder& Dsp(uint8_t reg, uint8_t value);
    SpcBuilder& ExtraRam(const std::vector<uint8_t>& bytes);
    const std::string& bytes() const { return m_bytes; }

private:
    void Text(size_t offset, size_t size, const std::string& text);
    std::string m_bytes;
};

// Emits SPC700 machine code from `origin`; branch helpers take absolute targets.
class SpcAsm {
public:
    explicit SpcAsm(uint16_t origin) : m_origin(origin) {}
    uint16_t Here() const { return static_cast<uint16_t>(m_origin + m_code.size()); }
    SpcAsm& Bytes(std::initializer_list<uint8_t> b);
    SpcAsm& MovDpImm(uint8_t dp, uint8_t imm);     // 8F imm dp
    SpcAsm& WriteDsp(uint8_t reg, uint8_t value);  // MOV $F2,#reg ; MOV $F3,#value
    SpcAsm& MovADp(uint8_t dp);                    // E4 dp
    SpcAsm& MovYImm(uint8_t imm);                  // 8D imm
    SpcAsm& Beq(uint16_t target);
    SpcAsm& Bne(uint16_t target);
    SpcAsm& Bra(uint16_t target);
    SpcAsm& DbnzY(uint16_t target);
    // Waits `ticks` steps of timer 0 by polling $FD (uses A and Y).
    SpcAsm& WaitTimer0(uint8_t ticks);
    uint16_t origin() const { return m_origin; }
    const std::vector<uint8_t>& code() const { return m_code; }

private:
    SpcAsm& Branch(uint8_t op, uint16_t target);
    uint16_t m_origin;
    std::vector<uint8_t> m_code;
};

// One 9-byte BRR block: header, then 16 signed nibbles (-8..7), high nibble first.
std::vector<uint8_t> BrrBlock(uint8_t header, const std::vector<int>& nibbles);

struct ToneSpcOptions {
    uint16_t pitch = 0x0800;  // 500 Hz for the 32-sample square wave
    uint8_t voiceVolume = 0x20;
    uint8_t adsr1 = 0x8F;  // ADSR on, fastest attack
    uint8_t adsr2 = 0xE0;  // sustain at full level
    uint8_t masterVolume = 0x20;
    // Key on for onTicks, off for offTicks of a 16 ms timer, repeatedly;
    // 0 keeps the note on for ever.
    // Echo on voice 0 when echoDelay (EDL, 16 ms units) is not 0; the echo
    // buffer sits at $8000, the FIR passes the echo unfiltered.
    uint8_t echoDelay = 0;
    uint8_t echoFeedback = 0x40;
    uint8_t echoVolume = 0x30;
    uint8_t onTicks = 12;
    uint8_t offTicks = 12;
    std::string song = "Square";
    std::string game = "Vorn Tests";
    std::string artist = "Fixture Maker";
    std::string comment = "hand-assembled";
};

// Frequency (Hz) of the tone snapshot's square wave at `pitch`.
inline double ToneFrequency(uint16_t pitch) { return pitch * 32000.0 / 4096.0 / 32.0; }

// A snapshot whose program sets up voice 0 with a looping BRR square wave and
// keys it on and off on timer 0.
std::string MakeToneSpc(const ToneSpcOptions& options = {});

// A busier snapshot: all eight voices (the square wave at eight pitches) with
// echo and an 8-tap FIR, re-keyed every 64 ms. For speed measurements.
std::string MakeChordSpc();

}  // namespace vorn::kit

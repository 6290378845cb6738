// SPDX-License-Identifier: MIT
// The SNES sound DSP (S-DSP): 128 registers written by the SPC700 through
// $F2/$F3, eight BRR voices with pitch modulation, noise, ADSR/GAIN envelopes
// and interpolation, and the mixer with master volumes, echo and 8-tap FIR.
//
// The emulation runs directly at the output rate (8000..96000 Hz); every
// per-sample rate is scaled to it when the rate is configured.
//
// No locks: the APU serialises all calls; the display thread only reads voice
// records (stale values are fine).
#pragma once

#include <cstdint>

#include "platform/zero_pages.h"

namespace vorn {

// Register addresses (voice registers are voice * 0x10 + these).
enum SDspRegister : uint8_t {
    kDspVolL = 0x00,
    kDspVolR = 0x01,
    kDspPitchL = 0x02,
    kDspPitchH = 0x03,
    kDspSrcn = 0x04,
    kDspAdsr1 = 0x05,
    kDspAdsr2 = 0x06,
    kDspGain = 0x07,
    kDspEnvx = 0x08,
    kDspOutx = 0x09,
    kDspMvolL = 0x0C,
    kDspMvolR = 0x1C,
    kDspEvolL = 0x2C,
    kDspEvolR = 0x3C,
    kDspKon = 0x4C,
    kDspKof = 0x5C,
    kDspFlg = 0x6C,
    kDspEndx = 0x7C,
    kDspEfb = 0x0D,
    kDspPmon = 0x2D,
    kDspNon = 0x3D,
    kDspEon = 0x4D,
    kDspDir = 0x5D,
    kDspEsa = 0x6D,
    kDspEdl = 0x7D,
    kDspFir = 0x0F,  // + 0x10 * tap
};

// Voice flag bits.
constexpr uint8_t kVoiceMuted = 0x01;     // set only by a host through the record
constexpr uint8_t kVoiceReleased = 0x04;  // key-off seen
constexpr uint8_t kVoiceInactive = 0x08;

// Envelope modes: bit 3 ADSR, bit 0 exponential decrease, bit 1 increase, bit 2 bent line.
constexpr uint8_t kEnvAttack = 0x0A, kEnvDecay = 0x0D, kEnvSustain = 0x09, kEnvRelease = 0x08;
constexpr uint8_t kEnvLinearDec = 0x00, kEnvExpDec = 0x01, kEnvLinearInc = 0x02, kEnvBent = 0x06;
constexpr uint8_t kEnvFixed = 0x0F;

// One voice; the eight records follow each other (the host reads them).
struct SDspVoice {
    int32_t p1, p2;  // BRR filter history
    uint16_t blockAddr, loopAddr;
    uint8_t header;
    uint8_t flags;
    uint8_t envMode;
    uint8_t rateIndex;
    uint32_t rateStep;  // 0.32 fraction of an envelope step per output sample
    uint32_t rateAcc;
    uint32_t level;  // 0..0x3FFF
    uint32_t increment, limit;
    int32_t peakL, peakR;     // largest |output * VOL >> 7| since last taken
    int16_t samples[20];      // 4 history samples, then the 16 of the current block
    uint32_t sampleIndex;     // current sample in `samples` (4..19)
    int32_t volL, volR;       // as the mixer uses them
    uint32_t step, baseStep;  // 16.16 source samples per output sample
    uint16_t fraction;
    int32_t lastOutput;  // sample * level >> 14; the next voice's modulation source
};

// Option bits of SDspConfigure.
constexpr int kDspOptionFilter = 1;   // output filter with hiss
constexpr int kDspOptionAltBrr = 2;   // alternative BRR formulas
constexpr int kDspOptionInvertR = 4;  // negate the right master and echo volumes
constexpr int kDspOptionSwapLR = 8;   // left and right registers act on the other side

constexpr int kDspMaxSamplesPerCall = 3072;
constexpr int kDspEchoFrames = 24576;

namespace sdsp {

enum class HandlerSet { Stereo, Mono, Wide };

// The S-DSP's state, shared by the voice half (sdsp_voices.cpp) and the
// mixing half (sdsp_mixer.cpp).
struct State {
    uint8_t* ram = nullptr;
    uint8_t regs[256] = {};
    SDspVoice voices[8] = {};
    uint8_t activeMask = 0;

    // Rates.
    uint32_t pitchBase = 32000;
    uint32_t pitchFactor = 0;
    uint32_t rateSteps[32] = {};

    // Noise.
    int32_t noise = 0;
    uint32_t noisePhase = 0, noiseClock = 0;

    // Tables.
    int16_t nibbles[16][16] = {};  // [shift][nibble & 15]
    int16_t cubic[256][4] = {};
    int16_t gauss[256][4] = {};
    const int16_t (*weights)[4] = nullptr;
    int interpolation = 3;
    bool altBrr = false;
    double separation = 0;  // stereo separation factor, 0 = none

    // Output configuration.
    bool configured = false;
    int mix = 1;
    int channels = 2;
    int bytes = 2;  // 1, 2 or 4
    int rate = 0;
    int options = 0;
    HandlerSet handlers = HandlerSet::Stereo;

    // Gains and mixer values.
    int32_t amplification = 0;
    int32_t volume = 0x10000;
    int32_t masterGain = 0;
    int32_t crossFeed = 0x10000;
    int64_t mainFactor[2] = {};
    int64_t echoFactor[2] = {};
    int64_t fbSame = 0, fbCross = 0;
    int32_t fir[8] = {};
    bool echoOff = true;
    bool firActive = false;

    // Echo.
    uint32_t echoLength = 1;
    uint32_t echoPos = 0;
    int32_t firHistory[64][2] = {};  // 32 frames kept twice
    uint32_t firPos = 0;
    uint32_t firTaps[8] = {};
    uint32_t firStep = 0;

    // Output filter of option 1.
    int32_t filterRing[8][2] = {};
    uint32_t filterPos = 0;
    uint32_t filterTaps[4] = {};
    int32_t filterNoise = 0;
    uint32_t filterNoisePhase = 0, filterNoiseClock = 0;

    int32_t peak[2] = {};

    // Echo memory: kDspEchoFrames frames on the S-DSP's own zero pages.
    int32_t (*echo)[2] = nullptr;
    // The scratch of one generate call, written before it is read: left
    // uninitialised, so a DSP that renders little touches little of it.
    int32_t bus[kDspMaxSamplesPerCall][4];
    int32_t noiseOut[kDspMaxSamplesPerCall];
    int32_t voiceOutA[kDspMaxSamplesPerCall], voiceOutB[kDspMaxSamplesPerCall];
};

// The noise generator's next value.
int32_t NextNoise(int32_t value);

}  // namespace sdsp

// The S-DSP: owns its registers, voices, tables, echo memory and mixing bus.
// Large (the echo memory): keep it on the heap. Not thread-safe; its owner
// serialises every call, the display thread only reads the voice records.
class SDsp {
public:
    SDsp();
    SDsp(const SDsp&) = delete;
    SDsp& operator=(const SDsp&) = delete;

    // Remembers the 64 KB sound RAM and configures the default output (mixer
    // 1, stereo, 16 bits, 44100 Hz, gaussian, option 1).
    void Startup(uint8_t* ram);
    // Registers 0 with FLG = 0xE0; voices inactive; echo cleared; volume 1.0.
    void PowerOn();
    // A register write from the CPU's $F3 handler.
    void WriteRegister(uint8_t address, uint8_t value);
    // 256 bytes: the 128 registers and 128 that always read 0.
    uint8_t* RegisterFile() { return m_state.regs; }
    // After a snapshot was copied into the register file: keys on exactly the
    // voices in KON and re-applies the global registers.
    void ReloadRegisters();
    void ResetVoices(bool all);
    // Decodes BRR blocks from `address` into 16 samples each, up to `maxBlocks`,
    // the end of RAM or the first block with the end flag; returns the blocks.
    int DecodeSample(int16_t* dest, uint16_t address, int maxBlocks, int options, int32_t* p1,
                     int32_t* p2);
    // The voices' peaks and the two output peaks as levels in dB-like steps
    // (6 per doubling); 18 values. Peaks are cleared.
    void ReadMeters(float* dest);

    // Each argument of -1 keeps the current value. See sdsp_mixer.cpp.
    void Configure(int mix, int channels, int bits, int rate, int interpolation, int options);
    // Renders min(count, 3072) output samples; returns the end of written data.
    // A null buffer only advances the voices.
    void* Generate(void* buffer, int count);
    // `count` frames of silence in the configured format; returns the end.
    uint8_t* FillSilence(void* buffer, int count);
    void SetAmplification(int32_t amplification);
    void SetVolume(int32_t volume);  // 16.16, 0x10000 full

    SDspVoice* Voices() { return m_state.voices; }  // eight records
    int32_t* PeakMeters() { return m_state.peak; }  // left, right
    int OutputRate() const { return m_state.rate; }
    // The whole state, for tests that check tables and echo memory.
    const sdsp::State& Internals() const { return m_state; }
    sdsp::State& Internals() { return m_state; }

private:
    // Voice half (sdsp_voices.cpp).
    uint8_t& Reg(int v, int r) { return m_state.regs[v * 0x10 + r]; }
    uint16_t RamWord(uint16_t addr) const;
    void DecodeBlock(uint16_t addr, int16_t* out, int32_t& p1, int32_t& p2, bool alt) const;
    void EnterSustain(SDspVoice& vc, int v);
    void EnterDecay(SDspVoice& vc, int v);
    void SetupAttack(SDspVoice& vc, int v);
    void SetupGain(SDspVoice& vc, int v);
    void SetupEnvelope(SDspVoice& vc, int v);
    void ComputePitch(SDspVoice& vc, int v);
    void EndVoice(SDspVoice& vc, int v, bool clearKon);
    void KeyOn(uint8_t value);
    void KeyOff(uint8_t value);
    void ResetAll();
    bool EnvelopeStep(SDspVoice& vc, int v);
    bool NextBlock(SDspVoice& vc, int v);
    template <bool kMod, bool kNoise, int kInterp>
    void RunVoice(SDspVoice& vc, int v, int count, const int32_t* mod, int32_t* outs,
                  const int32_t* noise);
    void BuildTables();
    void RecomputeRates();             // after a rate or pitch-base change
    void ApplyVoiceVolume(int voice);  // x0/x1 through the handler set
    void RunVoices(int count);         // one pass over the bus
    void AdvanceVoices(int count);     // mixer 0: no output
    void UpdateVoiceRegisters();       // ENVX and OUTX after a call

    // Mixing half (sdsp_mixer.cpp).
    int32_t SideRegister(uint8_t leftReg, uint8_t rightReg, int side) const;
    int64_t VolumeFactor(int32_t reg) const;
    void RecomputeMasterGain();
    void Mix(uint8_t* out, int count);
    void ApplyMasterVolumes();
    void ApplyEchoFeedback();
    void ApplyEchoLength();
    void ApplyFir(int tap, uint8_t value);
    void ClearEchoAndFilters();
    void UpdateEchoFlags();  // from FLG bit 5 and the FIR coefficients

    ZeroPages m_echoMemory{sizeof(int32_t) * 2 * kDspEchoFrames};
    sdsp::State m_state;
};

}  // namespace vorn

// SPDX-License-Identifier: MIT
// Chip-music fixtures: NSF, NSFe, GBS, GBR and KSS images whose hand-assembled
// init routines start one square (or AY tone) channel at a known period, one
// period per sub-song, and leave it sounding (the play routines only return).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::kit {

// ---- NES: 6502 code at the load address, square 1 at constant volume 15,
// 50 % duty, length counter halted, sweep off. Sub-song i plays periods[i].
struct NsfOptions {
    int loadAddress = 0x8000;
    int songCount = -1;  // -1: the number of periods (0 and 255 are allowed)
    int firstSong = 1;
    std::string title = "Kit Game", artist = "Kit Author", copyright = "2026 Kit";
};
std::string MakeSquareNsf(const std::vector<int>& periods, const NsfOptions& options = {});
// The same program as an NSFe: "INFO", "DATA", optional "tlbl" titles, "NEND".
std::string MakeSquareNsfe(const std::vector<int>& periods,
                           const std::vector<std::string>& titles = {});
// One NSFe chunk: 4-byte length, 4-character id, data.
std::string NsfeChunk(const std::string& id, const std::string& data);
// Frequency of an NES square with timer period t (NTSC CPU clock).
double NesSquareHz(int period);

// ---- Game Boy: SM83 code, channel 1 at volume 15, 50 % duty, envelope and
// sweep off, both outputs. Sub-song i plays frequency register values[i].
struct GbsOptions {
    int loadAddress = 0x0400;
    int songCount = -1;
    int firstSong = 1;   // as the header counts: from 1
    int panning = 0x11;  // NR51: 0x11 both outputs, 0x10 left only
    std::string title = "Kit Game", artist = "Kit Author", copyright = "2026 Kit";
};
std::string MakeSquareGbs(const std::vector<int>& registers, const GbsOptions& options = {});
// One sub-song keeping all four channels busy from the vertical blank: two
// pulses with new notes, envelopes and retriggers, a sliding wave, fast
// noise hits and wandering panning.
std::string MakeBusyGbs();
// The program as a GBR image: load address 0, one 16 KB bank, code at 0x0150,
// vertical-blank play routine. Header bytes can be overridden for refusals.
struct GbrOptions {
    int banks = 1;
    int bank0 = 0, bank1 = 1;
    int timerFlags = 1;  // 1 vertical blank, 2 timer, 3 both
    int tma = 0, tac = 0;
};
std::string MakeSquareGbr(const std::vector<int>& registers, const GbrOptions& options = {});
// The SM83 program alone, assembled for `origin` (init first, then play).
std::vector<uint8_t> GbSquareProgram(const std::vector<int>& registers, int origin,
                                     int* playAddress, int panning = 0x11);
// Frequency of a Game Boy square with frequency register x (0..2047).
double GbSquareHz(int reg);

// ---- MSX: Z80 code writing AY-3-8910 tone A at `period` through ports
// 0xA0/0xA1, mixer tone A only, volume 15.
std::string MakeToneKss(int period);
double AyToneHz(int period);  // MSX PSG clock 1789772.5 Hz

// ---- PC-Engine: HuC6280 code at $E000 (MPR7 maps the load page there, MPR0
// the I/O page, MPR1 the work RAM) that fills PSG channel 1 with a square
// waveform (16 samples of 31, 16 of 0) at volume 31, full balance. Sub-song i
// plays frequency register values[i]; the driver decides who writes it.
enum class HesDriver {
    Init,    // the init routine
    Vblank,  // the vertical-blank interrupt (init enables it)
    Timer,   // the timer interrupt (init starts the timer)
};
struct HesOptions {
    HesDriver driver = HesDriver::Init;
    uint32_t loadAddress = 0;  // physical, a multiple of 8 KB
    int firstSong = 0;
    int channel = 0;  // the sound generator's channel that plays (0..5)
};
std::string MakeToneHes(const std::vector<int>& values, const HesOptions& options = {});
// A HES image of one 8 KB block loaded at `loadAddress`, with these MPRs and init.
std::string MakeHes(const std::vector<uint8_t>& block, int init, const std::vector<int>& mprs,
                    uint32_t loadAddress, int firstSong = 0);
// Frequency of a PSG channel with frequency register f (1..4095).
double HuPsgHz(int f);

}  // namespace vorn::kit

// SPDX-License-Identifier: MIT
// The sound-source interface every format adapter, game-music source and the
// play list derive from, its information record and its control codes.
//
// Call order on one source: Init, Open, Control(SetDisplayMode), GetFormat,
// GetInfo, then any number of Render (sound thread), Control (several
// threads), Draw and DrawView (display thread); then Close and delete. A
// source whose Init or Open failed gets Close and delete at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// The information record of one sound. Fixed layout: the play list keeps one
// per entry and the display and caster copy it whole.
struct SoundInfo {
    int32_t size;       // 1168 once filled; 0 never loaded; -1 load failed
    char format[64];    // "unknown" until the source writes its label
    char title[256];    // the file name when the source gives none
    char artist[256];   // SPC only
    char comment[256];  // SPC only
    char name[64];      // file name without folder, cut to 63 bytes
    char path[260];     // full path as the play list holds it (cut on a character)
    int32_t lengthMs;   // 0 or -1: no known length
    int32_t reserved;   // always 0
};
static_assert(sizeof(SoundInfo) == 1168);
static_assert(offsetof(SoundInfo, format) == 4);
static_assert(offsetof(SoundInfo, title) == 68);
static_assert(offsetof(SoundInfo, name) == 836);
static_assert(offsetof(SoundInfo, path) == 900);
static_assert(offsetof(SoundInfo, lengthMs) == 1160);
constexpr int32_t kSoundInfoSize = 1168;

// The codes of XSoundFile::Control.
enum SoundControlCode : int {
    kGetPosition = 1,  // -> position in ms
    kGetElapsed = 2,   // -> ms played
    kSeek = 4,         // a = target ms
    kRedraw = 5,
    kResume = 256,
    kPause = 257,
    kReplaced = 512,        // the previous source after a requested switch
    kSetDisplayMode = 513,  // a = 1 desktop, 0 full screen
    kUserCommand = 514,     // a = parameter of the source command
    kCanOverlap = 768,      // -> 1 when it may be prepared ahead and cross-faded
    kStatusGlyph = 1024,    // -> 0, or char in bits 0-7 and 0xRRGGBB in bits 8-31
    kSelectSong = 0x10000,  // a = sub-song, track or sound code
    kRomBegin = 0x10010,    // a = ROM region type, b = size
    kRomBlock = 0x10011,    // a = id of a ROM block record
    kRomEnd = 0x10012,
    // -> bytes of silence at the end of the last Render that stand in for
    // data not yet arrived (a live stream filling its buffer); 0 otherwise.
    // A reader faster than real time waits and asks again instead of keeping
    // them.
    kWaitingForData = 0x10020,
    // -> how many sub-songs kSelectSong chooses from (counted from 1, as the
    // selector lists them); 0 when the source does not say.
    kGetSongCount = 0x10021,
    // -> 1 when the song ends by itself, never by the length GetInfo gives
    // (an estimate, or a length a release tail outlasts).
    kLengthIsEstimate = 0x10022,
};

// DrawView answers.
constexpr int kDrewWholeView = 2;
constexpr int kDrawBottomStrip = 4;
// Top bit of the view code while the selector or the DSP editor covers the screen.
constexpr uint32_t kViewCovered = 0x80000000u;

class XSoundFile {
public:
    XSoundFile();
    virtual ~XSoundFile();
    XSoundFile(const XSoundFile&) = delete;
    XSoundFile& operator=(const XSoundFile&) = delete;

    // Output format the play list holds (44100, 16, 2). False: cannot work.
    virtual bool Init(int rate, int bits, int channels) = 0;
    // Asked right after Open with rate = current output rate; true with
    // another rate asks the output to restart at that rate.
    virtual bool GetFormat(int& rate, int& bits, int& channels);
    virtual void Close();
    // Full path: local file, "container>member", or URL.
    virtual bool Open(const char* fullPath) = 0;
    // Interleaved signed 16-bit stereo; fewer bytes than asked: the end.
    virtual int Render(void* buffer, int bytes) = 0;
    virtual bool GetInfo(SoundInfo* info);
    // Codes the source does not handle answer 0.
    virtual int Control(int code, int a, int b) = 0;
    virtual void Draw();
    virtual int DrawView(int viewCode);
};

}  // namespace vorn

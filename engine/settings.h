// SPDX-License-Identifier: MIT
// The settings record: every persistent setting in one fixed 3712-byte record
// whose raw bytes are "setting.dat" in the program folder.
//
// One process-wide instance (Settings()), filled with defaults before start,
// read over by LoadSettings, edited by the settings dialogs on the GUI thread
// (on a copy that is applied there) and read without locks elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn {

struct GestureEntry {
    char letters[8];  // moves such as "DR", NUL-terminated
    int32_t command;  // 0 ends the table
    int32_t spare;
};
static_assert(sizeof(GestureEntry) == 16);

// Bits of SettingsRecord::castFlags.
enum CastFlag : uint32_t {
    kCastEnable = 0x1,
    kCastAtBoot = 0x2,
    kCastSendMeta = 0x4,
    kCastClientPriority = 0x8,
    kCastRedirect = 0x10,
    kCastLogging = 0x20,
    kCastToIcecast = 0x40,
    kCastRememberAddress = 0x80,
    kCastWebSupport = 0x100,
    kCastHighPriority = 0x200,
};
constexpr uint32_t kCastPageMask = 0x37F;

struct SettingsRecord {
    char magic[8];       // "vornSt00", not tested at load
    int32_t volume;      // 1/256 at the last save (not used at start)
    int32_t playOrder;   // 0 sequence, 1 shuffle, 2 reverse
    int32_t repeatMode;  // 0 none, 1 one-song repeat, 2 one song only
    int32_t lyricsX, lyricsY, lyricsWidth, lyricsHeight, lyricsAlpha;
    uint8_t lyricsOpen;
    uint8_t saveListAtExit;
    uint8_t loadDefaultList;
    uint8_t pad43;
    int32_t visualMode;
    uint8_t fullScreenAtStartPage;  // 48
    uint8_t fullScreenCompanion;    // 49
    uint8_t useHotKey;              // 50
    uint8_t pad51;
    int32_t miniX, miniY;      // -1: default place
    uint8_t fullScreen;        // 60
    uint8_t miniInFullScreen;  // 61
    uint8_t pad62[2];
    uint32_t castFlags;  // 64
    int32_t castRate, castBitrate, castQuality, maxListeners, serverPort;
    int32_t publicFlags;    // 88, bit 0: public casting (said to listeners and the relay,
                            // registered with the directory)
    char stationName[128];  // 92
    char stationUrl[128];
    char genre[32];
    char irc[32];
    char icq[32];
    char notice1[128];
    char notice2[128];
    GestureEntry gestures[64];  // 700
    int32_t useGesture;         // 1724
    char selectorFolder[256];   // 1728
    int32_t selectorCursor;     // 1984
    int32_t captureBufferMs;    // 1988
    int32_t recordFormat;       // 0 WAVE, 1 MP3
    int32_t recordRate, recordBitrate, recordQuality;
    int32_t soundBufferMs;      // 2008
    int32_t framePause;         // 2012
    int32_t crossFadeMs;        // 2016
    int32_t metaInterval;       // 2020
    int32_t castEncoder;        // 2024: 1 GOGO library, 0 LAME
    char icecastHost[256];      // 2028
    char icecastPassword[256];  // 2284
    char icecastMount[256];     // 2540
    int32_t icecastPort;        // 2796
    int32_t selectorRect[4];    // 2800: x, y, width, height
    char ownAddress[64];        // 2816
    char castId[32];            // 2880
    char adminPassword[32];     // 2912
    char httpProxy[256];        // 2944: host:port, empty for direct
    char lyricsFolder[256];     // 3200
    char fontNames[8][32];      // 3456

    // Clears the record and fills the defaults. The selector rectangle is
    // placed from the screen size.
    void SetDefaults(int screenWidth = 1024, int screenHeight = 768);
};
static_assert(sizeof(SettingsRecord) == 3712);
static_assert(offsetof(SettingsRecord, lyricsOpen) == 40);
static_assert(offsetof(SettingsRecord, visualMode) == 44);
static_assert(offsetof(SettingsRecord, miniX) == 52);
static_assert(offsetof(SettingsRecord, fullScreen) == 60);
static_assert(offsetof(SettingsRecord, castFlags) == 64);
static_assert(offsetof(SettingsRecord, stationName) == 92);
static_assert(offsetof(SettingsRecord, notice2) == 572);
static_assert(offsetof(SettingsRecord, gestures) == 700);
static_assert(offsetof(SettingsRecord, useGesture) == 1724);
static_assert(offsetof(SettingsRecord, selectorFolder) == 1728);
static_assert(offsetof(SettingsRecord, captureBufferMs) == 1988);
static_assert(offsetof(SettingsRecord, soundBufferMs) == 2008);
static_assert(offsetof(SettingsRecord, crossFadeMs) == 2016);
static_assert(offsetof(SettingsRecord, castEncoder) == 2024);
static_assert(offsetof(SettingsRecord, icecastHost) == 2028);
static_assert(offsetof(SettingsRecord, icecastPassword) == 2284);
static_assert(offsetof(SettingsRecord, icecastMount) == 2540);
static_assert(offsetof(SettingsRecord, icecastPort) == 2796);
static_assert(offsetof(SettingsRecord, selectorRect) == 2800);
static_assert(offsetof(SettingsRecord, ownAddress) == 2816);
static_assert(offsetof(SettingsRecord, castId) == 2880);
static_assert(offsetof(SettingsRecord, adminPassword) == 2912);
static_assert(offsetof(SettingsRecord, httpProxy) == 2944);
static_assert(offsetof(SettingsRecord, lyricsFolder) == 3200);
static_assert(offsetof(SettingsRecord, fontNames) == 3456);

// The process-wide record, defaults already filled.
SettingsRecord& Settings();

// Settings the record has no room for (its 3712 bytes are all assigned),
// kept as key=value lines in "setting.ini" beside "setting.dat": LoadSettings
// reads them, SaveSettings writes them. Read and written on the GUI thread.
struct ExtraSettings {
    // The optional MP3 encoder library of casting ("gogo_library"): a name the
    // loader looks up on its path, or a path. Empty in the file means this default.
    std::string gogoLibrary = "libgogo.so";
    // Lines whose keys this version does not know, as they were (without
    // their line end): a save writes them back after the known keys.
    std::vector<std::string> otherLines;
};
ExtraSettings& MoreSettings();

// The owners of live values. Each subsystem sets its members at start; unset
// members are skipped. `apply*` receive loaded values, `patch` writes the
// live values into the copy that is saved. Values read from the record where
// they are used (the mini window's place, the own address override) have no
// owner here.
struct SettingsOwners {
    std::function<void(int)> applyVolume;
    std::function<void(int playOrder, int repeatMode)> applyPlayMode;
    std::function<void(const SettingsRecord&)> applyLyricsWindow;  // 20-40
    std::function<void(int ms)> applyCrossFade;
    std::function<void(const int32_t rect[4])> applySelectorRect;
    std::function<void(const std::string&)> applyHttpProxy;
    std::function<void(const std::string&)> applyLyricsFolder;
    std::function<void(const std::string&)> applyGogoLibrary;
    std::function<void(SettingsRecord& copy)> patchLiveValues;
};
SettingsOwners& SettingsOwnerHooks();

// The path of "setting.dat" in the program folder.
std::string SettingsPath();
// The path of "setting.ini", the extra settings, in the program folder.
std::string ExtraSettingsPath();
// Reads "setting.dat" over the record (a short file keeps the defaults of
// what it lacks), clamps, reads "setting.ini" (a missing file or key keeps
// the default), and pushes values to their owners. A file that is there but
// cannot be read (a FIFO, no permission, "setting.ini" over 1 MB) is not
// waited for; the reason goes to the log and to standard error, and no later
// save replaces that file (engine/io/unread_files.h). Always false.
bool LoadSettings();
// Writes the record patched with live values (mode 0600: it holds passwords),
// then the extra settings with the lines of unknown keys kept, each through a
// temporary file and a rename. A file that LoadSettings found but could not
// read is left as it is (not a failure). False when either cannot be written.
bool SaveSettings();

// At start: removes the part files that saves of a killed process left in
// the program folder (".setting.dat.vorn-part-XXXXXX", lists, history) and
// in the caches under "dat/" (platform/files.h RemoveStaleTemporaries).
// Returns how many were removed.
int RemoveStaleSaveTemporaries();

}  // namespace vorn

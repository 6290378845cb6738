// SPDX-License-Identifier: MIT
// The command ids shared by keys, gestures, hot keys, menus, panels, the mini
// window, web requests and a second instance. Every module names a command by
// these constants; the numbers are part of the key map, the gesture table, the
// settings file and the single-instance protocol: never renumber them.
#pragma once

namespace vorn::cmd {

// Player and selector commands.
constexpr int kNextDrive = 101;        // selector: next drive
constexpr int kPrevDrive = 102;        // selector: previous drive
constexpr int kFolderUp = 103;         // selector: one folder up
constexpr int kSelectorPlay = 104;     // selector: play the cursor's entry, replacing the list
constexpr int kToggleSelector = 105;   // show the selector when hidden, hide it when shown
constexpr int kSelectorEnqueue = 106;  // selector: add the cursor's entry to the list
constexpr int kPrev = 107;
constexpr int kPlay = 108;   // play from the start
constexpr int kPause = 109;  // pause, or resume when paused
constexpr int kStop = 110;   // stop, or resume when stopped
constexpr int kNext = 111;
constexpr int kOpenRoot = 112;
constexpr int kRemoveAll = 113;
constexpr int kClearList = 114;
constexpr int kFullScreen = 115;  // enter or leave full screen
constexpr int kOpenPlayList = 116;
constexpr int kOpenHistory = 118;
constexpr int kOpenBookmarks = 119;
constexpr int kSeekBack = 120;
constexpr int kSeekForward = 121;
constexpr int kOpenProgramFolder = 122;
constexpr int kPlayIndex = 123;  // parameter: the list index
constexpr int kRepeatOff = 124;
constexpr int kShowPlaying = 125;  // the playing song's folder in the selector
constexpr int kCrossFadeToggle = 126;
constexpr int kOpenCommandMet = 127;
constexpr int kMute = 128;
constexpr int kReloadSettings = 129;
constexpr int kCopyTitle = 130;
constexpr int kSelectorWindow = 131;
constexpr int kCopyPath = 132;
constexpr int kCursorDown = 134;
constexpr int kCursorUp = 135;
constexpr int kToTop = 136;
constexpr int kCursorBy = 137;            // parameter: rows
constexpr int kShowOrHideSelector = 138;  // show a hidden selector, hide a shown one
constexpr int kShowConsole = 139;
constexpr int kSortMode = 140;  // parameter: the sort mode
constexpr int kSpeedBy = 141;   // parameter: 1/4096 steps
constexpr int kPitchBy = 142;
constexpr int kSeekBy = 143;    // parameter: milliseconds
constexpr int kVolumeBy = 144;  // parameter: 1/256 steps
constexpr int kRemoveEntry = 145;
constexpr int kWaterfall = 146;
constexpr int kSourceParam = 147;  // parameter handed to the playing source
constexpr int kNextAtEnd = 148;    // the play list asks for a walk of the selector
constexpr int kPaletteRow = 149;
constexpr int kClose = 150;
constexpr int kStreamTitleDialog = 151;
constexpr int kRefresh = 152;
constexpr int kSetCastTitle = 153;  // carries a text
constexpr int kCastToIcecast = 154;
constexpr int kDspEdit = 155;
constexpr int kDspAssign = 156;
constexpr int kMiniMessage = 157;  // carries a text
constexpr int kVisualMode = 158;
constexpr int kLyricsSearch = 159;
constexpr int kOpenFavorites = 160;
constexpr int kAddFavorite = 161;
constexpr int kSelectDspBus = 163;
constexpr int kSearchStep = 164;    // parameter: a virtual key, 0 starts
constexpr int kDspPlugins = 166;    // parameter 0 scans, 1 unloads
constexpr int kSystemVolume = 167;  // parameter: factor in 1/256

// The notice that tells the windowed selector its search text changed; it
// shares the numbering of the commands but is never one of the table.
constexpr int kSelectorSearchText = 165;

// Menu ranges.
constexpr int kListMenuFirst = 256, kListMenuLast = 271;
constexpr int kListMenuCentre = 264;  // the line of the cursor or the current song
constexpr int kHistoryMenuFirst = 288, kHistoryMenuLast = 319;
constexpr int kBookmarkFirst = 320, kBookmarkLast = 351;

// Menu commands.
constexpr int kFadeAndExit = 40001;
constexpr int kOpenEnqueue = 40002;  // also the data code "add" of a second instance
constexpr int kOpenPlay = 40003;     // also the data code "add and play"
constexpr int kUrlDialog = 40007;
constexpr int kMiniToggle = 40010;
constexpr int kAbout = 40012;
constexpr int kSequence = 40013;
constexpr int kShuffle = 40014;
constexpr int kReverse = 40015;
constexpr int kRepeatToggle = 40016;  // repeat the song on or off
constexpr int kLyricsWindow = 40017;
constexpr int kEffectDefault = 40018;
constexpr int kPitch200 = 40019;
constexpr int kPitch50 = 40020;
constexpr int kTempo50 = 40021;
constexpr int kTempo200 = 40022;
constexpr int kRecordStart = 40023;
constexpr int kRecordStop = 40024;
constexpr int kSettingsSheet = 40025;
constexpr int kDemoStream = 40026;
constexpr int kOneSongToggle = 40027;  // stop after the song on or off
constexpr int kRecordToggle = 40028;
constexpr int kCastToggle = 40029;
constexpr int kCaptureToggle = 40030;
constexpr int kSaveList = 40035;
constexpr int kFadeOutToggle = 40038;

// The tray icon's private message, also posted with kTrayRightPress to open
// the popup menu; never a command of the table.
constexpr int kTrayMessage = 0x8002;
constexpr int kTrayRightPress = 516;

}  // namespace vorn::cmd

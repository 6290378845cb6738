// SPDX-License-Identifier: MIT
// The selector as the rest of the program sees it: plain functions on the one
// FileSelector, the adding of dropped or opened paths to the play list, and
// the short lists of the mini window and the tray menu.
//
// Threads: activation, listing and adding run on the thread that asks (the
// GUI thread), except online catalogs and the adding of folders and
// archives, which run on the selector's workers; the panel runs on the
// display thread; sound sources lock the listing through SelectorLockListing
// from their own threads.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "selector/file_selector.h"
#include "selector/selector_links.h"

namespace vorn {

class TextCanvas;

struct SelectorRect {
    int x = 32, y = 32, width = 256, height = 512;
};

bool SelectorStart();
bool SelectorStop();
bool SelectorOpenFolder(const std::string& path);
// Where the selector opens when no folder was stored: the user's music folder
// ($XDG_MUSIC_DIR, else its line in the user-dirs.dirs file of
// $XDG_CONFIG_HOME or ~/.config), else the home folder, else "/".
std::string SelectorStartFolder();
bool SelectorRefresh();
int SelectorGetRowCount();
int SelectorGetListingCount();
int SelectorMoveCursor(int delta, int page);
int SelectorGetCursor();
int SelectorGetTopRow();
int SelectorSetCursor(int position);
bool SelectorSwitchDrive(int delta);
bool SelectorActivate(int mode);
bool SelectorGoUp(int levels);
// Takes "FILEINFO" (100 ms) and hands out the row vector; false on time-out.
// Counts as a new listing (its generation rises).
bool SelectorLockListing(std::vector<SelectorEntry>** listing);
// Releases "FILEINFO" and re-sorts.
int SelectorUnlockListing();
int SelectorGetFolder(std::string* out);
int SelectorSetFolder(const std::string& path);
int SelectorResort();
int SelectorSortBy(int mode);
bool SelectorRemoveEntry(int position);
int SelectorMenuLine(int* index, int line, int lines, std::string* text);
int SelectorMenuPick(int line, int lines);
int SelectorHistoryLine(int* index, int line, int lines, std::string* text);
int SelectorHistoryPick(int line, int lines);
// What SelectorAddPath answers for a path the add worker takes.
constexpr int kAddPathQueued = -2;
// Asks that the first entry a queued hand-over adds play once it is in the
// list. The paths of one hand-over (a drop of several) share one: it plays
// once, and a caller that plays an entry itself lowers it.
using PlayRequest = std::shared_ptr<std::atomic<bool>>;
// Adds a dropped or opened path: URL, file, list file, ".zip" or ".rar", or
// a folder recursively. The play-list count before adding (a file: its new
// index), -1 on failure. A folder or an archive, and any path given while
// the add worker still has work, goes to that worker behind what was given
// before it: the answer is kAddPathQueued, the entries arrive in the order
// given, the first plays when `play` is still raised (one that starts an
// empty list plays by itself), and a path that adds nothing is reported to
// the host as one that cannot play. GUI thread.
int SelectorAddPath(const std::string& path, const PlayRequest& play = nullptr);
int SelectorForgetHistory(const std::string& path);
int SelectorSetSortMode(int mode);
int SelectorFindName(const std::string& name);
int SelectorShowWindow(int show);
void SelectorSetWindowRect(const SelectorRect& r);
SelectorRect SelectorGetWindowRect();
void SelectorSetVisibleRows(int rows);
int SelectorSearch(const char* text, int step);
// Paints the row at a display position with the row painter; false outside
// the order.
bool SelectorPaintRow(int position, TextCanvas& canvas, int x, int y, int width);

// Recursive adding: files a format accepts (zip archives by member), with the
// folders' cached titles. Follows folder links but stops on a loop, below
// kMaxAddDepth levels, after `maxEntries` directory entries (said on the
// console) and when `stop` rises. Answers the number of items handled. Any
// thread: the selector runs it on a worker, the walk may cover a drive.
constexpr int kMaxAddDepth = 32;
constexpr int kMaxAddEntries = 100000;
int AddFolderToPlayList(PlayList& list, const std::string& path,
                        const std::atomic<bool>* stop = nullptr, int maxEntries = kMaxAddEntries);
// Every zip member a format accepts, as "archive>member"; the number added.
int AddZipToPlayList(PlayList& list, const std::string& path,
                     const std::atomic<bool>* stop = nullptr, int maxEntries = kMaxAddEntries);

}  // namespace vorn

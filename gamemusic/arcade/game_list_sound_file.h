// SPDX-License-Identifier: MIT
// The game-list source: opens a "hoot*.xml" list, keeps the games whose ROM
// archive exists, and turns the list into selector pages: the drivers, the
// games of a driver, the titles of a game. Activating a game loads its ROM
// set into a new board driver on the source's loader thread and answers at
// once; the loaded board comes back to the GUI thread (Host::PostTask), which
// hands it to the render path and shows the titles page. A load the user left
// (another game asked for, the page left, the list closed) stops where it is;
// one that came back all the same is dropped there.
// Activating a title sends its sound code (Control kSelectSong) through the
// play list to this source, which forwards it to the board.
//
// The board runs at its own rate: the source asks the play list for it
// (SoundList::SetSourceRate), and the render path takes the new board only
// once the output runs at that rate.
//
// Locks: the process-wide "MutexTmpsnd" guards the two driver slots (playing,
// prepared) and is held only to use or swap them: never across a ROM load,
// never while calling into the selector or the play list. The sound thread
// (Render, GetInfo) and a forwarded Control or Draw wait at most 50 ms and
// answer silence or nothing on a time-out. m_loadLock (a leaf) guards the
// loader's job slot. Selector rows name a source by id; the source table lock
// is held only to look a source up, so a source is never deleted under its
// handler or a posted load result.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/sound_file.h"
#include "gamemusic/arcade/arcade_driver.h"
#include "gamemusic/arcade/game_list.h"
#include "platform/sync.h"
#include "selector/selector_entry.h"

namespace vorn {

class GameListSoundFile final : public XSoundFile {
public:
    // Parameter 2 of the handler rows: which page or action.
    enum Page : int32_t { kShowDrivers = 0, kShowGames = 1, kLoadGame = 2 };

    GameListSoundFile();
    ~GameListSoundFile() override;

    bool Init(int rate, int bits, int channels) override;
    // The playing board's format; false (no rate of its own) without one.
    bool GetFormat(int& rate, int& bits, int& channels) override;
    void Close() override;
    bool Open(const char* fullPath) override;
    int Render(void* buffer, int bytes) override;
    bool GetInfo(SoundInfo* info) override;
    int Control(int code, int a, int b) override;
    void Draw() override;

    // Reads a list already in memory; `fileName` names the page. Games whose
    // archive no ROM folder holds are dropped.
    bool ParseGameList(std::string_view bytes, const std::string& fileName);

    // The pages; each answers the page's folder text (empty when the listing
    // was busy or the index is out of range).
    std::string ShowDrivers();
    std::string ShowGames(int driver);
    // Starts loading the game's ROM set into a new driver on the loader
    // thread and answers at once; a later call replaces a load not yet
    // shown. The titles page shows once the board is loaded. False when the
    // game cannot load (bad index, no driver for its board, no thread).
    bool LoadGame(int game, int driver);

    // The selector rows' handler (see selector/handler_registry.h).
    static int OnSelectorEntry(std::vector<SelectorEntry>& listing, SelectorEntry& entry,
                               std::string& path);

    int id() const { return m_id; }
    const std::vector<GameListGame>& games() const { return m_games; }
    // Per table row, the indices of its games.
    const std::vector<std::vector<int>>& rowGames() const { return m_rowGames; }
    const std::string& folder() const { return m_folder; }
    bool hasPlayingDriver();

private:
    struct LoadJob;
    struct LoadResult;
    // The loader thread: takes the latest job, loads it with no lock held
    // and posts the result to the GUI thread.
    void LoaderMain();
    // Null when the load failed or the user left it (`wasLeft` set): a
    // load stops at once when another game is asked for, its page is left
    // or the list closes.
    static std::unique_ptr<XSoundFile> LoadBoard(const LoadJob& job,
                                                 const std::atomic<uint64_t>& generation, int* rate,
                                                 bool* wasLeft);
    // GUI thread: the loaded board becomes the prepared one, and its titles
    // page shows, unless the user has left the load meanwhile.
    static void FinishLoad(int id, const std::shared_ptr<LoadResult>& result, int tries);
    void TakeLoad(const std::shared_ptr<LoadResult>& result, int tries);
    std::vector<SelectorEntry> TitleRows(int game, int driver) const;
    void StopLoader();
    // The board that answers the user: the one loaded for the page shown
    // (m_mutex held).
    XSoundFile* ShownBoard() const;
    void BuildTable();
    bool FillPage(const std::vector<SelectorEntry>& rows);
    SelectorEntry HandlerRow(const std::string& name, int32_t page, int32_t index) const;

    RecursiveTimedMutex& m_mutex;  // "MutexTmpsnd"
    const int m_id;
    int m_rate = 44100, m_bits = 16, m_channels = 2;
    std::string m_folder;
    std::vector<GameListGame> m_games;
    std::vector<std::vector<int>> m_rowGames;
    // Guarded by m_mutex.
    std::unique_ptr<XSoundFile> m_playing, m_prepared;
    std::atomic<bool> m_swapPending{false};
    // The output rate the prepared board waits for (0: any).
    std::atomic<int> m_preparedRate{0};
    // Raised by every load asked and by Close: a load or result of an older
    // generation is dropped.
    std::atomic<uint64_t> m_loadGeneration{0};
    std::mutex m_loadLock;
    std::condition_variable m_loadWake;
    std::shared_ptr<LoadJob> m_job;  // m_loadLock
    bool m_loaderQuit = false;       // m_loadLock
    std::thread m_loader;
};

XSoundFile* CreateGameListSoundFile();

}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "gamemusic/arcade/game_list_sound_file.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/engine_hooks.h"
#include "engine/host.h"
#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/io/whole_file.h"
#include "engine/output_rate.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "gamemusic/arcade/rom_archive.h"
#include "gamemusic/arcade/rom_block.h"
#include "selector/handler_registry.h"
#include "selector/services.h"

namespace vorn {
namespace {

constexpr int kSlotWaitMs = 50;
// A loaded board waits this many posted tries for the slots when the render
// path holds them.
constexpr int kTakeTries = 20;

// Live sources by id: rows carry the id, never a pointer. A handler marks
// the source in use and acts on it without the registry lock (its action
// calls into the play list, which may be deleting a source meanwhile); the
// source's destructor waits until no handler uses it.
struct LiveSource {
    GameListSoundFile* source = nullptr;
    int uses = 0;
    bool closing = false;
};
std::mutex s_sourcesLock;
std::condition_variable s_sourcesReleased;
std::map<int, LiveSource> s_sources;
int s_nextId = 1;

int RegisterSource(GameListSoundFile* s) {
    std::lock_guard<std::mutex> g(s_sourcesLock);
    const int id = s_nextId++;
    s_sources[id].source = s;
    return id;
}

// A handler's hold on a live source, released when it ends.
class SourceUse {
public:
    explicit SourceUse(int id) : m_id(id) {
        std::lock_guard<std::mutex> g(s_sourcesLock);
        auto it = s_sources.find(id);
        if (it == s_sources.end() || it->second.closing) return;
        ++it->second.uses;
        m_source = it->second.source;
    }
    ~SourceUse() {
        if (!m_source) return;
        std::lock_guard<std::mutex> g(s_sourcesLock);
        --s_sources[m_id].uses;
        s_sourcesReleased.notify_all();
    }
    SourceUse(const SourceUse&) = delete;
    SourceUse& operator=(const SourceUse&) = delete;
    GameListSoundFile* get() const { return m_source; }

private:
    int m_id;
    GameListSoundFile* m_source = nullptr;
};

int32_t HandlerKind() {
    static const int32_t kind = RegisterSelectorHandler(&GameListSoundFile::OnSelectorEntry);
    return kind;
}

}  // namespace

// What a load needs, copied: the loader never reads the source's lists.
struct GameListSoundFile::LoadJob {
    uint64_t generation = 0;
    int game = -1, driver = -1;
    std::string name;  // the game's, for the log
    std::string archive;
    std::vector<GameListRom> roms;
    ArcadeDriverCreate create = nullptr;
    int rate = 44100, bits = 16, channels = 2;
    std::string fromFolder;  // the page the game was activated on
    std::string titlesPage;
};

// A loaded board on its way to the GUI thread; a result that is dropped
// closes its board.
struct GameListSoundFile::LoadResult {
    std::shared_ptr<const LoadJob> job;
    std::unique_ptr<XSoundFile> board;
    int rate = 0;  // the board's own rate (0: none asked)
    ~LoadResult() {
        if (board) board->Close();
    }
};

GameListSoundFile::GameListSoundFile()
    : m_mutex(NamedMutex("MutexTmpsnd")), m_id(RegisterSource(this)) {}

GameListSoundFile::~GameListSoundFile() {
    {
        // No handler takes it any more; one acting on it is waited for.
        std::unique_lock<std::mutex> g(s_sourcesLock);
        LiveSource& live = s_sources[m_id];
        live.closing = true;
        s_sourcesReleased.wait(g, [&] { return live.uses == 0; });
        s_sources.erase(m_id);
    }
    Close();
}

bool GameListSoundFile::Init(int rate, int bits, int channels) {
    m_rate = rate;
    m_bits = bits;
    m_channels = channels;
    return true;
}

bool GameListSoundFile::GetFormat(int& rate, int& bits, int& channels) {
    TimedLock<RecursiveTimedMutex> hold(m_mutex, kSlotWaitMs);
    return hold && m_playing && m_playing->GetFormat(rate, bits, channels);
}

void GameListSoundFile::StopLoader() {
    std::thread loader;
    {
        std::lock_guard<std::mutex> g(m_loadLock);
        m_loaderQuit = true;
        m_job.reset();
        loader = std::move(m_loader);
    }
    m_loadWake.notify_all();
    // A load in hand stops at its next ROM member, or within its archive's walk.
    if (loader.joinable()) loader.join();
    std::lock_guard<std::mutex> g(m_loadLock);
    m_loaderQuit = false;
}

void GameListSoundFile::Close() {
    ++m_loadGeneration;
    StopLoader();
    std::unique_ptr<XSoundFile> playing, prepared;
    {
        std::lock_guard<RecursiveTimedMutex> g(m_mutex);
        playing = std::move(m_playing);
        prepared = std::move(m_prepared);
        m_swapPending = false;
    }
    for (auto* d : {playing.get(), prepared.get()})
        if (d) d->Close();
}

bool GameListSoundFile::Open(const char* fullPath) {
    if (!fullPath) return false;
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadWholeVFile(fullPath, 1, kMaxGameListBytes, &bytes, &why)) {
        GlobalLog().Write(std::string("game list: cannot read ") + fullPath + ": " + why + "\n");
        return false;
    }
    if (!ParseGameList(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                       GetFileNamePart(fullPath)))
        return false;
    const std::string page = ShowDrivers();
    if (!page.empty()) SelectorSetFolder(page);
    return true;
}

bool GameListSoundFile::ParseGameList(std::string_view bytes, const std::string& fileName) {
    // The same archive is asked for once, however many games share it.
    std::map<std::string, bool> exists;
    auto keep = [&](const GameListGame& g) {
        auto it = exists.find(g.archive);
        if (it == exists.end()) it = exists.emplace(g.archive, RomArchiveExists(g.archive)).first;
        return it->second;
    };
    if (!vorn::ParseGameList(bytes, &m_games, keep)) return false;
    BuildTable();
    std::string folder;
    SelectorGetFolder(&folder);
    m_folder = JoinSelectorPath(folder, fileName) + ">";
    return true;
}

void GameListSoundFile::BuildTable() {
    const auto drivers = GameListDrivers();
    m_rowGames.assign(drivers.size(), {});
    for (size_t g = 0; g < m_games.size(); ++g)
        for (size_t r = 0; r < drivers.size(); ++r)
            if (m_games[g].maker == drivers[r].maker && m_games[g].driver == drivers[r].driver) {
                m_rowGames[r].push_back(int(g));
                break;
            }
}

SelectorEntry GameListSoundFile::HandlerRow(const std::string& name, int32_t page,
                                            int32_t index) const {
    SelectorEntry e = MakeEntry();
    e.SetTitle(name);  // display text: cut on a character boundary
    e.SetName(std::string(e.title, strnlen(e.title, sizeof e.title)));
    e.flags = kEntryNoLookup;
    e.kind = HandlerKind();
    e.param1 = m_id;
    e.param2 = page;
    e.param3 = index;
    return e;
}

bool GameListSoundFile::FillPage(const std::vector<SelectorEntry>& rows) {
    std::vector<SelectorEntry>* listing = nullptr;
    if (!SelectorLockListing(&listing) || !listing) return false;
    *listing = rows;
    SelectorUnlockListing();
    return true;
}

std::string GameListSoundFile::ShowDrivers() {
    std::vector<SelectorEntry> rows;
    rows.push_back(MakeParentRow());
    const auto drivers = GameListDrivers();
    for (size_t r = 0; r < drivers.size(); ++r)
        rows.push_back(HandlerRow(std::string(drivers[r].maker) + "-" + drivers[r].driver,
                                  kShowGames, int32_t(r)));
    return FillPage(rows) ? m_folder : std::string();
}

std::string GameListSoundFile::ShowGames(int driver) {
    const auto drivers = GameListDrivers();
    if (driver < 0 || size_t(driver) >= drivers.size()) return {};
    std::vector<SelectorEntry> rows;
    SelectorEntry up = HandlerRow("..", kShowDrivers, 0);
    up.attributes = kEntryAttrDirectory;
    rows.push_back(up);
    for (int g : m_rowGames[size_t(driver)]) {
        SelectorEntry e = HandlerRow(m_games[size_t(g)].name, kLoadGame, g);
        e.historyIndex = driver;
        rows.push_back(e);
    }
    if (!FillPage(rows)) return {};
    return JoinSelectorPath(m_folder, std::string(drivers[size_t(driver)].maker) + "-" +
                                          drivers[size_t(driver)].driver);
}

bool GameListSoundFile::LoadGame(int game, int driver) {
    const auto drivers = GameListDrivers();
    if (driver < 0 || size_t(driver) >= drivers.size() || game < 0 ||
        size_t(game) >= m_games.size())
        return false;
    const GameListGame& g = m_games[size_t(game)];
    const GameListDriver& row = drivers[size_t(driver)];
    if (!row.create) {
        GlobalLog().Write(std::string("game list: no driver for ") + row.maker + "-" + row.driver +
                          "\n");
        return false;
    }
    auto job = std::make_shared<LoadJob>();
    job->game = game;
    job->driver = driver;
    job->name = g.name;
    job->archive = g.archive;
    job->roms = g.roms;
    job->create = row.create;
    job->rate = m_rate;
    job->bits = m_bits;
    job->channels = m_channels;
    SelectorGetFolder(&job->fromFolder);
    job->titlesPage = JoinSelectorPath(
        JoinSelectorPath(m_folder, std::string(row.maker) + "-" + row.driver), g.name);
    {
        std::lock_guard<std::mutex> lock(m_loadLock);
        if (m_loaderQuit) return false;  // closing
        job->generation = ++m_loadGeneration;
        m_job = job;
        if (!m_loader.joinable()) {
            try {
                m_loader = std::thread(&GameListSoundFile::LoaderMain, this);
            } catch (const std::system_error&) {
                m_job.reset();
                GlobalLog().Write("game list: cannot start the ROM loader\n");
                return false;
            }
        }
    }
    m_loadWake.notify_one();
    return true;
}

void GameListSoundFile::LoaderMain() {
    for (;;) {
        std::shared_ptr<LoadJob> job;
        {
            std::unique_lock<std::mutex> lock(m_loadLock);
            m_loadWake.wait(lock, [&] { return m_loaderQuit || m_job; });
            if (m_loaderQuit) return;
            job = std::move(m_job);
        }
        auto result = std::make_shared<LoadResult>();
        result->job = job;
        bool wasLeft = false;
        result->board = LoadBoard(*job, m_loadGeneration, &result->rate, &wasLeft);
        if (wasLeft || job->generation != m_loadGeneration.load()) continue;  // the user left it
        if (!result->board) {
            GlobalLog().Write("game list: cannot load " + job->name + "\n");
            continue;
        }
        // The GUI thread meets the result with the page the user is on.
        const int id = m_id;
        TheHost().PostTask([id, result] { FinishLoad(id, result, 0); });
    }
}

std::unique_ptr<XSoundFile> GameListSoundFile::LoadBoard(const LoadJob& job,
                                                         const std::atomic<uint64_t>& generation,
                                                         int* rate, bool* wasLeft) {
    auto closeBoard = [](XSoundFile* d) {
        if (d) d->Close();
        delete d;
    };
    std::unique_ptr<XSoundFile, decltype(closeBoard)> d(job.create(), closeBoard);
    if (!d || !d->Init(job.rate, job.bits, job.channels)) {
        GlobalLog().Write("game list: the board of " + job.name + " does not start\n");
        return nullptr;
    }
    int bits = job.bits, channels = job.channels;
    *rate = job.rate;
    if (!d->GetFormat(*rate, bits, channels)) *rate = 0;
    ZipArchive zip = RomArchiveOpen(job.archive);
    if (!zip.isOpen()) {
        GlobalLog().Write("game list: cannot open the ROM archive " + job.archive + "\n");
        return nullptr;
    }
    // Work the user left (another game asked for, the page left, the list
    // closed) stops between members and within the archive's walk.
    auto left = [&] {
        if (generation.load() != job.generation) return true;
        std::string folder;
        SelectorGetFolder(&folder);
        return folder != job.fromFolder;
    };
    auto stopLeft = [&] {
        GlobalLog().Write("game list: the load of " + job.name + " was left\n");
        *wasLeft = true;
        return nullptr;
    };
    // One walk of the archive for all members, however many it holds.
    ZipIndex index;
    if (!zip.BuildIndex(&index, left)) return stopLeft();
    d->Control(kRomBegin, kRomSample, kGameListSampleRomBytes);
    std::vector<uint8_t> data;
    for (const GameListRom& rom : job.roms) {
        if (left()) return stopLeft();
        const int64_t size = RomArchiveMemberSize(zip, rom.member, &index);
        data.assign(size > 0 ? size_t(size) : 0, 0);
        if (size < 0 ||
            !RomArchiveReadMember(zip, rom.member, data.data(), uint64_t(size), &index)) {
            GlobalLog().Write("load rom error\n");
            continue;
        }
        RomBlock block;
        block.type = RomTypeOf(rom.type.c_str());
        if (block.type == kRomUnknown) GlobalLog().Write("hoot.xml:romtype error\n");
        block.size = uint32_t(size);
        block.offset = rom.offset;
        block.data = data.data();
        RomBlockTicket ticket(block);
        d->Control(kRomBlock, ticket.id(), 0);
    }
    data = {};
    zip.Close();
    d->Control(kRomEnd, 0, 0);
    return std::unique_ptr<XSoundFile>(d.release());
}

void GameListSoundFile::FinishLoad(int id, const std::shared_ptr<LoadResult>& result, int tries) {
    SourceUse use(id);
    if (use.get()) use.get()->TakeLoad(result, tries);
}

void GameListSoundFile::TakeLoad(const std::shared_ptr<LoadResult>& result, int tries) {
    const LoadJob& job = *result->job;
    if (!result->board || job.generation != m_loadGeneration.load()) return;
    std::string folder;
    SelectorGetFolder(&folder);
    if (folder != job.fromFolder) {
        GlobalLog().Write("game list: the page was left before its game loaded\n");
        return;
    }
    std::unique_ptr<XSoundFile> replaced;
    {
        TimedLock<RecursiveTimedMutex> hold(m_mutex, kSlotWaitMs);
        if (!hold) {
            // The render path holds the slots: try again after what is queued.
            const int id = m_id;
            if (tries < kTakeTries)
                TheHost().PostTask([id, result, tries] { FinishLoad(id, result, tries + 1); });
            else
                GlobalLog().Write("game list: " + job.name +
                                  " loaded but the player stayed busy; it was dropped\n");
            return;
        }
        replaced = std::move(m_prepared);
        m_prepared = std::move(result->board);
        // Until the list has the rate, the board waits for it.
        m_preparedRate = result->rate;
        m_swapPending = true;
    }
    if (replaced) replaced->Close();
    replaced.reset();
    // The list asks the output for the board's rate whenever this source
    // sounds; a source no list holds plays its board at once.
    if (result->rate <= 0 || !CurrentSoundList().SetSourceRate(this, result->rate))
        m_preparedRate = 0;

    FillPage(TitleRows(job.game, job.driver));
    SelectorSetFolder(job.titlesPage);
    SelectorSortBy(0);
    RequestPlayState(PlayState::kPlaying);
    CurrentSoundList().RefreshCurrentInfo();
}

std::vector<SelectorEntry> GameListSoundFile::TitleRows(int game, int driver) const {
    std::vector<SelectorEntry> rows;
    SelectorEntry up = HandlerRow("..", kShowGames, driver);
    up.attributes = kEntryAttrDirectory;
    rows.push_back(up);
    for (const GameListTitle& t : m_games[size_t(game)].titles) {
        SelectorEntry e = MakeEntry();
        e.SetTitle(t.title);
        e.SetName(std::string(e.title, strnlen(e.title, sizeof e.title)));
        e.flags = kEntryNoLookup;
        e.kind = kKindListControl;
        e.param1 = kSelectSong;
        e.param2 = int32_t(t.code);
        e.param3 = 0;
        e.format = 1;
        rows.push_back(e);
    }
    return rows;
}

int GameListSoundFile::OnSelectorEntry(std::vector<SelectorEntry>&, SelectorEntry& entry,
                                       std::string& path) {
    SourceUse use(entry.param1);
    if (!use.get()) return 0;  // the list was closed since the page was made
    GameListSoundFile& self = *use.get();
    std::string page;
    switch (entry.param2) {
        case kShowDrivers:
            page = self.ShowDrivers();
            break;
        case kShowGames:
            page = self.ShowGames(entry.param3);
            break;
        case kLoadGame:
            // The titles page shows once the board is loaded (TakeLoad).
            self.LoadGame(entry.param3, entry.historyIndex);
            break;
        default:
            break;
    }
    if (!page.empty()) path = page;
    return 0;
}

bool GameListSoundFile::hasPlayingDriver() {
    TimedLock<RecursiveTimedMutex> hold(m_mutex, kSlotWaitMs);
    return hold && m_playing != nullptr;
}

int GameListSoundFile::Render(void* buffer, int bytes) {
    if (!buffer || bytes <= 0) return 0;
    TimedLock<RecursiveTimedMutex> hold(m_mutex, kSlotWaitMs);
    // The new board plays once the output runs at its rate.
    if (hold && m_swapPending.load()) {
        const int rate = m_preparedRate.load();
        if (rate <= 0 || rate == GetOutputRate()) {
            std::swap(m_playing, m_prepared);
            m_swapPending = false;
        }
    }
    if (hold && m_playing) return m_playing->Render(buffer, bytes);
    std::memset(buffer, 0, size_t(bytes));
    return bytes;
}

XSoundFile* GameListSoundFile::ShownBoard() const {
    return m_swapPending.load() && m_prepared ? m_prepared.get() : m_playing.get();
}

bool GameListSoundFile::GetInfo(SoundInfo* info) {
    if (!info) return false;
    TimedLock<RecursiveTimedMutex> hold(m_mutex, kSlotWaitMs);
    if (!hold) return true;
    if (XSoundFile* board = ShownBoard()) return board->GetInfo(info) || true;
    info->size = kSoundInfoSize;
    CopyToField(info->format, sizeof info->format, "gamelist");
    return true;
}

int GameListSoundFile::Control(int code, int a, int b) {
    TimedLock<RecursiveTimedMutex> hold(m_mutex, kSlotWaitMs);
    XSoundFile* board = hold ? ShownBoard() : nullptr;
    return board ? board->Control(code, a, b) : 0;
}

void GameListSoundFile::Draw() {
    TimedLock<RecursiveTimedMutex> hold(m_mutex, kSlotWaitMs);
    if (hold && m_playing) {
        m_playing->Draw();
        return;
    }
    if (Hooks().drawVisualizer) Hooks().drawVisualizer(0, 108, -2);
}

XSoundFile* CreateGameListSoundFile() { return new GameListSoundFile(); }

}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "gamemusic/arcade/game_list_sound_file.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "engine/engine_hooks.h"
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
// The longest wait of a game load for the render path to take the new driver.
constexpr int kSwapWaitSteps = 50;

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

bool GameListSoundFile::GetFormat(int&, int&, int&) { return true; }

void GameListSoundFile::Close() {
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
    m_shownDriver = driver;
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
    {
        TimedLock<RecursiveTimedMutex> hold(m_mutex, kSlotWaitMs);
        if (!hold) return false;
        m_lastLoad = -1;
        if (m_prepared) m_prepared->Close();
        m_prepared.reset();
        if (!row.create) {
            GlobalLog().Write(std::string("game list: no driver for ") + row.maker + "-" +
                              row.driver + "\n");
            return false;
        }
        std::unique_ptr<XSoundFile> d(row.create());
        if (!d || !d->Init(m_rate, m_bits, m_channels)) return false;
        int rate = m_rate, bits = m_bits, channels = m_channels;
        if (d->GetFormat(rate, bits, channels)) SetOutputRate(rate, bits, channels);
        ZipArchive zip = RomArchiveOpen(g.archive);
        if (!zip.isOpen()) {
            GlobalLog().Write("game list: cannot open the ROM archive " + g.archive + "\n");
            return false;
        }
        d->Control(kRomBegin, kRomSample, kGameListSampleRomBytes);
        std::vector<uint8_t> data;
        for (const GameListRom& rom : g.roms) {
            const int64_t size = RomArchiveMemberSize(zip, rom.member);
            data.assign(size > 0 ? size_t(size) : 0, 0);
            if (size < 0 || !RomArchiveReadMember(zip, rom.member, data.data(), uint64_t(size))) {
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
        m_prepared = std::move(d);
        m_lastLoad = driver;
        m_swapPending = true;
    }

    std::vector<SelectorEntry> rows;
    SelectorEntry up = HandlerRow("..", kShowGames, driver);
    up.attributes = kEntryAttrDirectory;
    rows.push_back(up);
    for (const GameListTitle& t : g.titles) {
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
    FillPage(rows);
    SelectorSortBy(0);
    RequestPlayState(PlayState::kPlaying);
    // The render path takes the new driver at its next pass; a source that is
    // not being rendered never does, so the wait is bounded.
    for (int i = 0; i < kSwapWaitSteps && m_swapPending.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CurrentSoundList().RefreshCurrentInfo();
    return true;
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
            if (self.LoadGame(entry.param3, entry.historyIndex)) {
                const auto drivers = GameListDrivers();
                const auto& d = drivers[size_t(entry.historyIndex)];
                page = JoinSelectorPath(
                    JoinSelectorPath(self.m_folder, std::string(d.maker) + "-" + d.driver),
                    self.m_games[size_t(entry.param3)].name);
            }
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
    if (hold && m_swapPending.load()) {
        std::swap(m_playing, m_prepared);
        m_swapPending = false;
    }
    if (hold && m_playing) return m_playing->Render(buffer, bytes);
    std::memset(buffer, 0, size_t(bytes));
    return bytes;
}

bool GameListSoundFile::GetInfo(SoundInfo* info) {
    if (!info) return false;
    TimedLock<RecursiveTimedMutex> hold(m_mutex, kSlotWaitMs);
    if (!hold) return true;
    if (m_playing) return m_playing->GetInfo(info) || true;
    info->size = kSoundInfoSize;
    CopyToField(info->format, sizeof info->format, "gamelist");
    return true;
}

int GameListSoundFile::Control(int code, int a, int b) {
    TimedLock<RecursiveTimedMutex> hold(m_mutex, kSlotWaitMs);
    if (!hold || !m_playing) return 0;
    return m_playing->Control(code, a, b);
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

// SPDX-License-Identifier: MIT
// FileSelector::ListCatalog: the pages of ".met" descriptors. A command menu
// is read at once; online catalogs are fetched by a worker, whose rows
// replace the listing only while the user is still in the folder that asked
// (the load tag), so neither the window nor the panel waits on the network.
#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/host.h"
#include "engine/io/debug_log.h"
#include "engine/io/http_settings.h"
#include "engine/io/key_value_file.h"
#include "engine/io/vfile.h"
#include "engine/sound_format_registry.h"
#include "platform/files.h"
#include "platform/program_folder.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "selector/catalogs.h"
#include "selector/file_selector.h"
#include "selector/selector_links.h"

namespace vorn {
namespace {

constexpr size_t kCatalogMaxBytes = 64u << 20;
constexpr int kWebPageMaxBytes = 65536;

std::string ReadAll(VFile* f, size_t limit) {
    std::string out;
    char buf[16384];
    while (out.size() < limit) {
        const int want = int(std::min(sizeof buf, limit - out.size()));
        const int n = VFile::Read(f, buf, want);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

// Reads a local copy, or fetches the descriptor's member and stores it. A
// stale copy is fetched from the server itself: the file layer's cached
// download of the member may be just as old.
bool LocalOrFetched(const std::string& local, const std::string& descriptor, const char* member,
                    bool stale, std::string* out) {
    if (!stale) {
        std::string why;
        if (auto bytes = ReadWholeFile(local, kCatalogMaxBytes, &why)) {
            *out = std::move(*bytes);
            return true;
        }
        if (!why.empty()) GlobalLog().Write("catalog: " + local + " not read: " + why + "\n");
        VFilePtr f(VFile::Open(descriptor + ">" + member));
        if (!f) return false;
        *out = ReadAll(f.get(), kCatalogMaxBytes);
    } else {
        if (!FetchMetMember(descriptor, member, out)) return false;
        if (out->size() > kCatalogMaxBytes) out->resize(kCatalogMaxBytes);
    }
    const size_t slash = local.rfind('/');
    if (slash != std::string::npos) MakeFolders(local.substr(0, slash));
    return WriteFileAtomic(local, *out);
}

}  // namespace

bool FileSelector::ListCatalog(const std::string& descriptor, const std::string& member) {
    KeyValueFile kv;
    if (!kv.Load(descriptor)) return false;
    std::string type;
    kv.GetString("TYPE", &type);
    const auto fetchOnAWorker = [&] {
        // The whole fetch, every request and read of it, ends by one deadline.
        const HttpTimeouts t = GetHttpTimeouts();
        return StartPageLoad(descriptor + ">" + member, "catalog", t.firstByteMs + t.wholeBodyMs,
                             [this, descriptor, member](std::vector<SelectorEntry>* rows) {
                                 return FetchCatalogRows(descriptor, member, rows);
                             });
    };
    if (type == "MDXONLINE") {
        // The cache folder comes from a downloaded file: it stays inside the
        // program folder.
        std::string cacheText, cache;
        kv.GetString("CACHE", &cacheText);
        if (!NormaliseCatalogCache(cacheText, &cache)) return false;
        return fetchOnAWorker();
    }
    if (type == kWebDirectoryType) return fetchOnAWorker();
    if (type != "COMMAND") return false;

    std::vector<SelectorEntry> rows;
    for (const CommandRow& c : ParseCommandMenu(kv)) {
        // A menu file may only post the player's own harmless commands.
        if (c.message != kMsgCommand || !IsAllowedMenuCommand(c.wparam)) continue;
        SelectorEntry e = MakeEntry();
        e.SetTitle(LegacyToUtf8(c.name));
        e.kind = kKindCommand;
        e.param1 = c.message;
        e.param2 = c.wparam;
        e.param3 = c.lparam;
        e.flags = kEntryNoLookup;
        rows.push_back(e);
    }
    TimedLock<RecursiveTimedMutex> lock(m_fileInfo, 100);
    if (!lock) return false;
    ResetListingLocked();
    m_listing.swap(rows);
    FinishListingLocked();
    return true;
}

bool FileSelector::StartPageLoad(const std::string& path, const char* what, int deadlineMs,
                                 PageFetch fetch) {
    CancelLeftFetches(false);
    size_t ending;
    {
        std::lock_guard<std::mutex> g(m_fetchLock);
        ending = m_fetches.size();
    }
    if (ending >= kMaxPageFetches) {
        TheHost().ConsolePrint(std::string(what) + ": " + path + ": " + std::to_string(ending) +
                                   " fetches still ending, not listed\n",
                               0xFFFFFF);
        return false;
    }
    auto cancel = std::make_shared<ConnectCanceller>();
    if (deadlineMs > 0)
        cancel->CancelAt(std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs));
    uint64_t tag;
    {
        std::lock_guard<std::mutex> g(m_loadLock);
        tag = m_loadTag.fetch_add(1) + 1;
        std::lock_guard<std::mutex> t(m_textLock);
        // A fetch that replaces one in flight comes back where that one would.
        if (!m_loading.load())
            m_loadFrom =
                m_enterFrom.set ? m_enterFrom : Spot{m_folder, m_cursor.load(), m_top.load(), true};
        m_loading.store(true);
    }
    {
        std::lock_guard<std::mutex> g(m_fetchLock);
        m_fetches.push_back({tag, cancel});
    }
    CancelLeftFetches(false);  // the page this one replaces
    m_redraw.store(true);
    barDirty.store(true);
    NotifyWindow(1, path + "  (loading)");
    StartJob([this, tag, what, cancel, fetch = std::move(fetch)](const std::atomic<bool>& stop) {
        std::vector<SelectorEntry> rows;
        bool ok;
        {
            ConnectCancelScope scope(*cancel);
            ok = fetch(&rows);
        }
        {
            std::lock_guard<std::mutex> g(m_fetchLock);
            std::erase_if(m_fetches, [&](const Fetch& f) { return f.cancel == cancel; });
        }
        if (!stop.load()) FinishCatalogLoad(tag, ok, std::move(rows), what);
    });
    return true;
}

void FileSelector::FinishCatalogLoad(uint64_t tag, bool ok, std::vector<SelectorEntry> rows,
                                     const char* what) {
    std::string shown, failed;
    for (;;) {
        std::unique_lock<std::mutex> g(m_loadLock);
        if (m_loadTag.load() != tag || m_jobsStop.load()) return;  // left: the answer is late
        TimedLock<RecursiveTimedMutex> lock(m_fileInfo, 100);
        if (!lock) {
            // The panel or a source holds the rows: let the window in, then try again.
            g.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // A listing may have come in while "FILEINFO" was awaited.
        if (m_loadTag.load() != tag) return;
        if (!ok) {
            // The catalog cannot be listed: back where the user was, whose
            // rows are still shown.
            Spot from;
            {
                std::lock_guard<std::mutex> t(m_textLock);
                from = m_loadFrom;
                failed = m_folder;
                m_folder = from.folder;
            }
            m_loading.store(false);
            m_cursor.store(from.cursor);
            m_top.store(from.top);
            m_redraw.store(true);
            barDirty.store(true);
            shown = from.folder;
            break;
        }
        ResetListingLocked();
        m_viewMode.store(0);
        m_listing.swap(rows);
        shown = Folder();
        {
            // The catalog's own place, as a listing on the spot would keep it.
            std::lock_guard<std::mutex> p(m_placesLock);
            auto it = m_folderPlaces.find(shown);
            m_cursor.store(it != m_folderPlaces.end() ? it->second.cursor : 0);
            m_top.store(it != m_folderPlaces.end() ? it->second.top : 0);
        }
        FinishListingLocked();
        break;
    }
    if (!ok) TheHost().ConsolePrint(std::string(what) + ": cannot list " + failed + "\n", 0xFFFFFF);
    MoveCursor(0, 0);
    NotifyWindow(1, shown);
    NotifyWindow(0, {});
}

bool FileSelector::FetchCatalogRows(const std::string& descriptor, const std::string& member,
                                    std::vector<SelectorEntry>* out) {
    KeyValueFile kv;
    if (!kv.Load(descriptor)) return false;
    std::string type;
    kv.GetString("TYPE", &type);
    std::vector<SelectorEntry>& rows = *out;
    rows.clear();

    if (type == "MDXONLINE") {
        std::string cacheText, cache;
        kv.GetString("CACHE", &cacheText);
        if (!NormaliseCatalogCache(cacheText, &cache)) return false;
        const std::string localDat = ProgramFolder() + cache + "catalog.dat";
        const std::string localIdx = ProgramFolder() + cache + "catalog.idx";
        bool stale = false;
        bool firstTime;
        {
            std::lock_guard<std::mutex> g(m_activationLockCatalogs);
            firstTime = m_comparedCatalogs.insert(descriptor).second;
        }
        if (firstTime) {
            if (auto st = StatPath(localDat)) {
                std::string host, cfg;
                kv.GetString("HOST", &host);
                kv.GetString("CFG", &cfg);
                KeyValueFile remote;
                int remoteSize = -1;
                if (!host.empty() && remote.Load("http://" + host + cfg) &&
                    remote.GetInt("CatalogDataSize", &remoteSize) && remoteSize >= 0 &&
                    uint64_t(remoteSize) != st->size) {
                    RemovePath(localDat);
                    stale = true;
                }
            }
        }
        std::string index, data;
        if (!LocalOrFetched(localIdx, descriptor, "catalog.idx", stale, &index)) return false;
        std::string wanted = member;
        std::replace(wanted.begin(), wanted.end(), '/', '\\');
        if (wanted.empty() || wanted.back() != '\\') wanted += '\\';
        uint32_t offset = 0;
        // Index folders start at the top folder "\"; a member given without
        // the leading separator names the same folder.
        if (!FindCatalogFolder(index, wanted, &offset) &&
            (wanted[0] == '\\' || !FindCatalogFolder(index, "\\" + wanted, &offset)))
            return false;
        if (!LocalOrFetched(localDat, descriptor, "catalog.dat", stale, &data)) return false;
        std::vector<CatalogItem> items;
        if (!ParseCatalogBlock(data, offset, &items)) return false;
        rows.push_back(MakeParentRow());
        for (const CatalogItem& item : items) {
            SelectorEntry e = MakeEntry();
            std::string name = item.name;
            if (!name.empty() && name.back() == '\\') {
                name.pop_back();
                e.attributes = kEntryAttrDirectory;
                e.flags = kEntryNoLookup;
            } else {
                e.format = ProbeSoundFormat(MakeMatchNames(name).c_str());
                if (e.format < 0) continue;
            }
            if (!e.SetName(name)) continue;
            e.SetTitle(LegacyToUtf8(item.title));
            rows.push_back(e);
        }
    } else if (type == kWebDirectoryType) {
        WebDirectoryKeys k;
        std::string url;
        kv.GetString("URL", &url);
        kv.GetString("PLS", &k.pls);
        kv.GetString("PLS_BEGIN", &k.plsBegin);
        kv.GetString("PLS_END", &k.plsEnd);
        kv.GetString("URL_BEGIN", &k.urlBegin);
        kv.GetString("URL_END", &k.urlEnd);
        kv.GetString("TITLE_END", &k.titleEnd);
        VFilePtr f(VFile::OpenUrl(url));
        if (!f) return false;
        const std::string page = ReadAll(f.get(), kWebPageMaxBytes);
        f.reset();
        // A page cut by the deadline or a cancel is no page.
        if (ThreadCancelled()) return false;
        rows.push_back(MakeParentRow());
        for (const WebLink& link : ScrapeWebDirectory(page, k)) {
            SelectorEntry e = MakeEntry();
            e.format = ProbeSoundFormat(MakeMatchNames(link.name, link.name).c_str());
            if (e.format < 0 || !e.SetName(link.name)) continue;
            e.SetTitle(LegacyToUtf8(link.title));
            rows.push_back(e);
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace vorn

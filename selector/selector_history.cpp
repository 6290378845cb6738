// SPDX-License-Identifier: MIT
// The history operations of FileSelector and the folder cache writer.
#include <strings.h>
#include <time.h>

#include "engine/io/debug_log.h"
#include "engine/io/unread_files.h"
#include "platform/files.h"
#include "platform/program_folder.h"
#include "selector/file_selector.h"
#include "selector/history_file.h"

namespace vorn {
namespace {

constexpr uint64_t kHistoryFileMax = 16u << 20;

std::string HistoryPath() { return ProgramFolder() + "history.dat"; }

// Now as a FILETIME, strictly after the last value handed out, so records
// added within one clock tick keep the order they were added in.
uint64_t NextUseTime() {
    static std::atomic<uint64_t> s_last{0};
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t now = UnixToFileTime(ts.tv_sec, ts.tv_nsec);
    uint64_t last = s_last.load();
    for (;;) {
        const uint64_t v = now > last ? now : last + 1;
        if (s_last.compare_exchange_weak(last, v)) return v;
    }
}

}  // namespace

bool FileSelector::LoadHistory() {
    std::string why;
    auto bytes = ReadWholeFile(HistoryPath(), kHistoryFileMax, &why);
    if (!bytes) {
        if (why.empty())
            NoteFileRead(HistoryPath());
        else
            NoteUnreadFile(HistoryPath(), why);
        return false;
    }
    NoteFileRead(HistoryPath());
    std::vector<SelectorEntry> records;
    const HistoryDecode r = DecodeHistory(*bytes, &records);
    std::lock_guard<std::mutex> g(m_historyLock);
    if (r == HistoryDecode::NotHistory)
        m_history.clear();
    else if (r == HistoryDecode::Ok)
        m_history = std::move(records);
    NormaliseHistory(m_history);
    return true;
}

bool FileSelector::SaveHistory() {
    std::string bytes;
    {
        std::lock_guard<std::mutex> g(m_historyLock);
        bytes = EncodeHistory(m_history);
    }
    return !bytes.empty() && MaySaveOver(HistoryPath(), "history") &&
           WriteFileAtomic(HistoryPath(), bytes);
}

int FileSelector::AddHistory(SelectorEntry entry) {
    // Only files, folders and archives are recorded: other kinds carry
    // parameters that mean nothing in another run.
    if (entry.kind != kKindFile && entry.kind != kKindArchive) return -1;
    if (entry.name[0] == 0) return -1;
    const uint64_t now = NextUseTime();
    entry.SetLastUse(now);
    int pos;
    {
        std::lock_guard<std::mutex> g(m_historyLock);
        pos = -1;
        for (size_t i = 0; i < m_history.size(); ++i) {
            SelectorEntry& r = m_history[i];
            if (std::strcmp(r.name, entry.name) == 0 && std::strcmp(r.folder, entry.folder) == 0) {
                if (entry.Created() != 0) r = entry;
                r.SetLastUse(now);
                pos = int(i);
                break;
            }
        }
        if (pos < 0) {
            if (m_history.size() < kHistoryCapacity) {
                m_history.push_back(entry);
                pos = int(m_history.size() - 1);
            } else {
                m_history.back() = entry;
                pos = int(m_history.size() - 1);
            }
        }
        NormaliseHistory(m_history);
    }
    const std::string folder = Folder();
    if (strcasecmp(folder.c_str(), kHistoryPage) == 0) List(folder);
    return pos;
}

int FileSelector::RemoveHistory(const std::string& path) {
    const size_t cut = path.find_last_of("/\\>");
    const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    const std::string rest = cut == std::string::npos ? path : path.substr(cut + 1);
    // Activation records the folder without its separator, SelectorAddPath
    // with it: both forms name the same file.
    const std::string bare =
        folder.size() > 1 && folder.back() != '>' ? folder.substr(0, folder.size() - 1) : folder;
    std::lock_guard<std::mutex> g(m_historyLock);
    for (size_t i = 0; i < m_history.size(); ++i) {
        const SelectorEntry& r = m_history[i];
        if (r.Name() == rest && (r.Folder() == folder || r.Folder() == bare)) {
            m_history.erase(m_history.begin() + long(i));
            return int(i);
        }
    }
    for (size_t i = 0; i < m_history.size(); ++i) {
        if (m_history[i].Name() == path) {
            m_history.erase(m_history.begin() + long(i));
            return int(i);
        }
    }
    return int(m_history.size());
}

std::vector<SelectorEntry> FileSelector::History() const {
    std::lock_guard<std::mutex> g(m_historyLock);
    return m_history;
}

int FileSelector::HistoryCount() const {
    std::lock_guard<std::mutex> g(m_historyLock);
    return int(m_history.size());
}

bool FileSelector::SaveFolderTitleCache(const std::string& folder) {
    std::vector<TitleRecord> records;
    {
        TimedLock<RecursiveTimedMutex> lock(m_fileInfo, 100);
        if (!lock) return false;
        for (size_t i = m_listing.size(); i-- > 0;) {
            const SelectorEntry& e = m_listing[i];
            if (e.flags & kEntryNoLookup) records.push_back({e.Name(), e.Title()});
        }
    }
    return WriteFolderTitleCache(folder, records);
}

}  // namespace vorn

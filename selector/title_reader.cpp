// SPDX-License-Identifier: MIT
// The background title reader. It copies the rows still to probe under
// "FILEINFO", probes them without the lock, and writes each finding back only
// while the listing is the generation it copied; a new listing makes it drop
// the pass. After a pass that probed something it writes the folder's cache.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "engine/host.h"
#include "engine/sound_format_registry.h"
#include "selector/file_selector.h"
#include "selector/selector_links.h"

namespace vorn {

void FileSelector::StartTitleReader() {
    std::lock_guard<std::mutex> g(m_readerLock);
    if (m_reader.joinable()) return;
    m_readerQuit = false;
    m_readerDone = false;
    m_reader = std::thread([this] {
        TitleReaderMain();
        m_readerDone = true;
    });
}

void FileSelector::StopTitleReader() {
    {
        std::lock_guard<std::mutex> g(m_readerLock);
        if (!m_reader.joinable()) return;
        m_readerQuit = true;
    }
    m_readerWake.notify_all();
    // A probe stuck in a library call is left behind after 5 s.
    JoinWithin(m_reader, m_readerDone, 5000);
    std::lock_guard<std::mutex> g(m_readerLock);
    m_readerQuit = false;
    m_readerBusy = false;
    m_readerRequested = false;
}

void FileSelector::RequestTitles(const std::string& folder, uint64_t generation) {
    {
        std::lock_guard<std::mutex> g(m_readerLock);
        m_readerFolder = folder;
        m_readerGeneration = generation;
        m_readerRequested = true;
    }
    m_readerWake.notify_all();
}

bool FileSelector::WaitTitleReaderIdle(int ms) {
    std::unique_lock<std::mutex> g(m_readerLock);
    if (!m_reader.joinable()) return true;
    return m_readerWake.wait_for(g, std::chrono::milliseconds(ms),
                                 [this] { return !m_readerBusy && !m_readerRequested; });
}

void FileSelector::TitleReaderMain() {
    struct Job {
        size_t index;
        int format;
        std::string name;
    };
    // The lowest priority for this thread only (Linux threads have their own
    // nice value): probing never competes with playback. Best effort.
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 19);
    const auto& registry = SoundFormatRegistry();
    for (;;) {
        std::string folder;
        uint64_t gen;
        {
            std::unique_lock<std::mutex> g(m_readerLock);
            m_readerWake.wait(g, [this] { return m_readerQuit || m_readerRequested; });
            if (m_readerQuit) return;
            folder = m_readerFolder;
            gen = m_readerGeneration;
            m_readerRequested = false;
            m_readerBusy = true;
        }
        std::vector<Job> jobs;
        size_t rows = 0;
        {
            TimedLock<RecursiveTimedMutex> lock(m_fileInfo, 100);
            if (lock && m_generation.load() == gen) {
                rows = m_listing.size();
                for (size_t i = 0; i < m_listing.size(); ++i) {
                    SelectorEntry& e = m_listing[i];
                    if (e.format < 0 || (e.flags & kEntryNoLookup)) continue;
                    if (size_t(e.format) < registry.size() && registry[size_t(e.format)].titleProbe)
                        jobs.push_back({i, e.format, e.Name()});
                    else
                        e.flags |= kEntryNoLookup;
                }
            }
        }
        int probed = 0;
        bool dropped = false;
        for (const Job& job : jobs) {
            {
                std::lock_guard<std::mutex> g(m_readerLock);
                if (m_readerQuit || m_readerRequested) {
                    dropped = true;
                    break;
                }
            }
            char title[256] = {};
            registry[size_t(job.format)].titleProbe(JoinSelectorPath(folder, job.name).c_str(), 0,
                                                    title);
            title[255] = 0;
            {
                TimedLock<RecursiveTimedMutex> lock(m_fileInfo, 100);
                if (!lock || m_generation.load() != gen) {
                    dropped = true;
                    break;
                }
                // The generation is the first guard; the row itself the last.
                if (job.index >= m_listing.size() || m_listing[job.index].Name() != job.name ||
                    m_listing[job.index].format != job.format) {
                    dropped = true;
                    break;
                }
                SelectorEntry& e = m_listing[job.index];
                e.SetTitle(title);
                e.flags |= kEntryTitleKnown | kEntryNoLookup;
                ++probed;
            }
            titlesChanged.store(true);
            m_redraw.store(true);
            if (const int rest = m_readerRestMs.load(); rest > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(rest));
        }
        std::vector<TitleRecord> records;
        if (!dropped && probed > 0) {
            TimedLock<RecursiveTimedMutex> lock(m_fileInfo, 100);
            if (!lock || m_generation.load() != gen) dropped = true;
            for (size_t i = m_listing.size(); !dropped && i-- > 0;)
                if (m_listing[i].flags & kEntryNoLookup)
                    records.push_back({m_listing[i].Name(), m_listing[i].Title()});
        }
        if (!dropped && probed > 0) {
            WriteFolderTitleCache(folder, records);
            char line[64];
            std::snprintf(line, sizeof line, "save index(%d/%d) ", probed, int(rows));
            TheHost().ConsolePrint(line + folder + "/\n", 0xFFFFFF);
            NotifyWindow(0, {});
        }
        {
            std::lock_guard<std::mutex> g(m_readerLock);
            m_readerBusy = false;
        }
        m_readerWake.notify_all();
    }
}

}  // namespace vorn

// SPDX-License-Identifier: MIT
// Archive pages. A small archive is listed on the spot; one with more members
// than that is listed by a worker, as online catalogs are, up to a bound of
// members and name bytes, so the window never waits on a long central
// directory.
#include "selector/archive_listing.h"

#include "engine/host.h"
#include "engine/io/vfile.h"
#include "engine/io/zip_archive.h"
#include "engine/sound_format_registry.h"
#include "platform/socket.h"
#include "selector/file_selector.h"

namespace vorn {

namespace {

// What the window's thread lists itself (a few milliseconds).
constexpr size_t kSpotMembers = 2048;
constexpr size_t kSpotNameBytes = 256u << 10;

// ".." and every member a format accepts.
std::vector<SelectorEntry> ArchiveRows(const std::vector<ArchiveMember>& members) {
    std::vector<SelectorEntry> rows;
    rows.push_back(MakeParentRow());
    for (const ArchiveMember& m : members) {
        const int format = ProbeSoundFormat(MakeMatchNames(m.name).c_str());
        if (format < 0) continue;
        SelectorEntry e = MakeEntry();
        if (!e.SetName(m.name)) continue;
        e.SetSize(m.size);
        e.format = format;
        e.kind = kKindFile;
        rows.push_back(e);
    }
    return rows;
}

}  // namespace

bool ListZipMembersWithin(const std::string& path, std::vector<ArchiveMember>* out,
                          ArchiveListBounds* bounds) {
    ZipArchive zip;
    return zip.Open(path) && zip.List(out, bounds);
}

bool FileSelector::ListArchiveWith(const std::string& container, ArchiveLister lister) {
    std::vector<ArchiveMember> members;
    ArchiveListBounds spot;
    spot.maxMembers = kSpotMembers;
    spot.maxNameBytes = kSpotNameBytes;
    if (!lister(container, &members, &spot)) return false;
    if (spot.cut) {
        members = {};
        const size_t most = m_archiveBound.load();
        return StartPageLoad(container + ">", "archive", 0,
                             [container, lister, most](std::vector<SelectorEntry>* rows) {
                                 std::vector<ArchiveMember> all;
                                 ArchiveListBounds b;
                                 b.maxMembers = most;
                                 b.maxNameBytes = kMaxArchiveNameBytes;
                                 // The user left the page, or the selector stops.
                                 b.stop = [] { return ThreadCancelled(); };
                                 if (!lister(container, &all, &b) || ThreadCancelled())
                                     return false;
                                 if (b.cut)
                                     TheHost().ConsolePrint(
                                         "archive: " + container + ": listed the first " +
                                             std::to_string(all.size()) + " members\n",
                                         0xFFFFFF);
                                 *rows = ArchiveRows(all);
                                 return true;
                             });
    }
    std::vector<SelectorEntry> rows = ArchiveRows(members);
    TimedLock<RecursiveTimedMutex> lock(m_fileInfo, 100);
    if (!lock) return false;
    ResetListingLocked();
    m_listing.swap(rows);
    FinishListingLocked();
    return true;
}

bool FileSelector::ListArchive(const std::string& container, const std::string&) {
    return ListArchiveWith(container, ListZipMembersWithin);
}

bool FileSelector::ListRar(const std::string& container, const std::string&) {
    return ListArchiveWith(container, ListRarMembers);
}

}  // namespace vorn

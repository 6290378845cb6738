// SPDX-License-Identifier: MIT
#include "selector/archive_listing.h"

#include "engine/io/vfile.h"
#include "engine/sound_format_registry.h"
#include "selector/file_selector.h"

namespace vorn {

namespace {

// Builds an archive page: ".." and every member a format accepts.
bool FillArchivePage(FileSelector& s, const std::vector<ArchiveMember>& members) {
    TimedLock<RecursiveTimedMutex> lock(s.ListingLock(), 100);
    if (!lock) return false;
    std::vector<SelectorEntry>& listing = s.Listing();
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
    listing.swap(rows);
    return true;
}

}  // namespace

bool FileSelector::ListArchive(const std::string& container, const std::string&) {
    std::vector<ArchiveMember> members;
    if (!ListZipMembers(container, &members)) return false;
    TimedLock<RecursiveTimedMutex> lock(m_fileInfo, 100);
    if (!lock) return false;
    ResetListingLocked();
    if (!FillArchivePage(*this, members)) return false;
    FinishListingLocked();
    return true;
}

bool FileSelector::ListRar(const std::string& container, const std::string&) {
    std::vector<ArchiveMember> members;
    if (!ListRarMembers(container, &members)) return false;
    TimedLock<RecursiveTimedMutex> lock(m_fileInfo, 100);
    if (!lock) return false;
    ResetListingLocked();
    if (!FillArchivePage(*this, members)) return false;
    FinishListingLocked();
    return true;
}

}  // namespace vorn

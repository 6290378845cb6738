// SPDX-License-Identifier: MIT
// Activation of a row: play, enqueue, text view, favorites, entering folders,
// archives and pages, and the rows' own actions.
#include <strings.h>

#include <cstring>

#include "engine/command_ids.h"
#include "engine/host.h"
#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/sound_format_registry.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "selector/handler_registry.h"
#include "selector/services.h"

namespace vorn {
namespace {

bool EndsWithSeparator(const std::string& p) {
    return !p.empty() && (p.back() == '/' || p.back() == '>' || p.back() == '\\');
}

bool IsDriveRow(const SelectorEntry& e) { return e.name[0] == 0 && e.folder[0] == '/'; }

// Adds a file to a list (list files are read into it); the index or count.
int AddFileTo(PlayList& list, const std::string& path, int format, const char* title) {
    if (format == kFormatPlayList) return list.Open(path) ? list.Count() : -1;
    return list.Add(path, title, 0);
}

}  // namespace

bool FileSelector::ActivateCursor(int mode) {
    SelectorEntry row;
    if (!CopyRow(m_cursor.load(), &row)) return false;
    return Activate(row, mode);
}

bool FileSelector::Enter(const std::string& path) {
    // Where the rows shown belong: the folder a catalog fetch in flight
    // started from, else the current one.
    Spot from;
    {
        std::lock_guard<std::mutex> g(m_loadLock);
        std::lock_guard<std::mutex> t(m_textLock);
        from = m_loading.load() ? m_loadFrom : Spot{m_folder, m_cursor.load(), m_top.load(), true};
    }
    // The place is stored before listing: a listing clamps the cursor to its
    // own rows, and the parent must keep the row it was left on.
    SetFolder(path);
    {
        std::lock_guard<std::mutex> t(m_textLock);
        m_enterFrom = from;
    }
    const bool listed = List(path);
    {
        std::lock_guard<std::mutex> t(m_textLock);
        m_enterFrom = Spot{};
    }
    if (!listed) {
        SetFolderText(from.folder);
        m_cursor.store(from.cursor);
        m_top.store(from.top);
        m_redraw.store(true);
        NotifyWindow(1, from.folder);
        return false;
    }
    Resort();
    MoveCursor(0, 0);
    return true;
}

bool FileSelector::Activate(const SelectorEntry& entry, int mode) {
    std::unique_lock<std::mutex> busy(m_activationLock, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    // While a catalog loads the current folder is the catalog, the rows shown
    // another folder's: a row joined to the folder would name nothing.
    if (m_loading.load() && !entry.folder[0]) return false;
    SelectorEntry copy = entry;
    const std::string folder = copy.folder[0] ? copy.Folder() : Folder();
    if (folder.empty()) return false;
    std::string path = folder;

    if (m_viewMode.load() == 1) {
        busy.unlock();
        LeaveTextView();
        return true;
    }
    if (mode == kActivateText) {
        if (!(copy.flags & kEntryHasText)) return false;
        const std::string name = copy.Name();
        const size_t dot = name.rfind('.');
        return ListTextView(JoinSelectorPath(
            folder, (dot == std::string::npos ? name : name.substr(0, dot)) + ".txt"));
    }
    if (mode == kActivateFavorite) {
        PlayList* fav = SelectorList(kListFavorites);
        if (!fav) return false;
        fav->Add(JoinSelectorPath(folder, copy.Name()), nullptr, 0);
        return true;
    }
    PlayList* list = SelectorList(kListCurrent);
    int flags = 0;
    switch (copy.kind) {
        case kKindFile: {
            const std::string name = copy.Name();
            if (!EndsWithSeparator(path)) path += '/';
            if (IsUrl(name.c_str()) || strncasecmp(name.c_str(), "ftp://", 6) == 0)
                path = name;
            else
                path += name;
            if (copy.IsFolder()) {
                if (name == "..") {
                    busy.unlock();
                    return GoUp(1);
                }
                if (IsDriveRow(copy)) {
                    path = copy.Folder();
                    std::lock_guard<std::mutex> g(m_placesLock);
                    if (auto it = m_drivePlaces.find(path); it != m_drivePlaces.end())
                        path = it->second.folder;
                } else if (!copy.folder[0] && (folder == kRootPage || folder.rfind("@:", 0) == 0)) {
                    path = std::string("@:\\") + name;  // the virtual pages of the root
                }
                if (mode == kActivateEnqueue && path[0] == '/') {
                    // The walk may cover a whole drive (a root page row): the
                    // add worker adds what it finds, up to a bound, after
                    // what was asked before.
                    if (list)
                        QueueAdd([list, folder = TrimTrailingSeparator(path)](
                                     const std::atomic<bool>& stop) {
                            AddFolderToPlayList(*list, folder, &stop);
                        });
                    break;  // recorded below
                }
                return Enter(path);
            }
            GlobalLog().Write("play:" + path + "\n");
            if (!list) return false;
            if (mode == kActivatePlay) {
                list->Clear();
                if (AddFileTo(*list, path, copy.format, nullptr) >= 0) {
                    TheHost().PostCommand(cmd::kPlayIndex, -1);
                    RequestPlayState(PlayState::kPlaying);
                }
            } else if (mode == kActivateEnqueue) {
                if (AddsPending()) {
                    // Behind folders still being added: it keeps its place.
                    QueueAdd([list, path, format = copy.format,
                              title = copy.Title()](const std::atomic<bool>&) {
                        AddFileTo(*list, path, format, title.empty() ? nullptr : title.c_str());
                    });
                } else {
                    AddFileTo(*list, path, copy.format, copy.title[0] ? copy.title : nullptr);
                }
            } else if (mode == kActivateEnqueuePlay) {
                const int n = list->Count();
                if (AddFileTo(*list, path, copy.format, nullptr) >= 0) list->PlayIndex(n);
            }
            break;
        }
        case kKindListControl:
            if (list) flags = list->Control(copy.param1, copy.param2, copy.param3);
            goto finish;
        case kKindListItem:
            if (mode == kActivateEnqueue) {
                if (PlayList* from = SelectorList(copy.param2)) from->Remove(copy.param1);
                busy.unlock();
                List(Folder());
            } else if (list) {
                list->PlayIndex(copy.param1);
            }
            return true;
        case kKindCommand:
            if (copy.param1 == kMsgCommand && IsAllowedMenuCommand(copy.param2))
                TheHost().PostCommand(copy.param2, copy.param3);
            return true;
        case kKindArchive:
            if (!EndsWithSeparator(path)) path += '/';
            path += copy.Name();
            path += '>';
            if (mode == kActivateEnqueue) {
                // Its central directory may be long: the add worker adds its
                // songs.
                if (list)
                    QueueAdd([list, path](const std::atomic<bool>& stop) {
                        AddFolderToPlayList(*list, path, &stop);
                    });
                copy.SetFolder(path);
                AddHistory(copy);
                return true;
            }
            return Enter(path);
        default: {
            SelectorEntryHandler handler = FindSelectorHandler(copy.kind);
            if (!handler) return false;
            flags = handler(m_listing, copy, path);
            SetFolder(path);
            goto finish;
        }
    }
    // Record the row under the folder it was listed in.
    copy.SetFolder(folder);
    AddHistory(copy);
    return true;

finish:
    if (flags & 0x1) Resort();
    if (list && (flags & 0x2)) {
        list->Clear();
        list->Add(copy.Name(), nullptr, 0);
        list->PlayRelative(1);
    }
    if (list && (flags & 0x4)) list->SetCurrentTitle(copy.Name());
    return true;
}

}  // namespace vorn

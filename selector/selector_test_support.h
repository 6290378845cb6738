// SPDX-License-Identifier: MIT
// Test support: a play list that records what the selector asks of it, links
// bound to fakes, the builtin format table with a title probe, and a
// temporary program folder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/sound_file.h"
#include "engine/sound_format_registry.h"
#include "platform/files.h"
#include "platform/program_folder.h"
#include "selector/file_selector.h"
#include "selector/selector_links.h"
#include "selector/services.h"
#include "tests/kit/empty_play_list.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/folder_tree.h"
#include "tests/kit/temp_home.h"

namespace vorn::testing {

class FakePlayList final : public kit::EmptyPlayList {
public:
    struct Item {
        std::string path, title;
    };
    std::vector<Item> items;
    std::vector<std::string> calls;
    int current = 0;
    bool busy = false;
    int busyAdds = 0;  // adds that find the list busy before it takes them

    int Count() const override { return int(items.size()); }
    int CurrentIndex() const override { return current; }
    int Add(const std::string& path, const char* title, int) override {
        calls.push_back("add " + path);
        if (path.empty()) return -1;
        if (busy) return -2;
        if (busyAdds > 0) {
            --busyAdds;
            return -2;
        }
        items.push_back({path, title ? title : ""});
        return int(items.size() - 1);
    }
    bool Open(const std::string& path) override {
        calls.push_back("open " + path);
        items.push_back({path + "#1", ""});
        return true;
    }
    void Clear() override {
        calls.push_back("clear");
        items.clear();
    }
    bool Remove(int index) override {
        calls.push_back("remove " + std::to_string(index));
        if (index < 0 || index >= Count()) return false;
        items.erase(items.begin() + index);
        return true;
    }
    void PlayIndex(int index) override { calls.push_back("play " + std::to_string(index)); }
    bool PlayRelative(int step) override {
        calls.push_back("step " + std::to_string(step));
        return true;
    }
    int Control(int code, int a, int b) override {
        calls.push_back("control " + std::to_string(code) + " " + std::to_string(a) + " " +
                        std::to_string(b));
        return 0;
    }
    void SetCurrentTitle(const std::string& text) override { calls.push_back("title " + text); }
    bool EntryPath(int index, std::string& out) const override {
        if (index < 0 || index >= Count()) return false;
        out = items[size_t(index)].path;
        return true;
    }
    bool EntryTitle(int index, std::string& out) const override {
        if (index < 0 || index >= Count()) return false;
        out = items[size_t(index)].title;
        return true;
    }
    int EntryLoadCount(int index) const override { return index; }
};

// The probe names every file "T:" + its file name.
inline bool FakeTitleProbe(const char* path, int, char* title) {
    const char* slash = std::strrchr(path, '/');
    std::snprintf(title, 256, "T:%s", slash ? slash + 1 : path);
    return true;
}

// A play list of one playing source that hands the selector's controls to it
// (sub-song and title rows).
class PlayingList final : public kit::EmptyPlayList {
public:
    explicit PlayingList(XSoundFile& source) : m_source(source) {}
    int Count() const override { return 1; }
    int Control(int code, int a, int b) override { return m_source.Control(code, a, b); }
    int EntryLoadCount(int) const override { return 0; }

private:
    XSoundFile& m_source;
};

class SelectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        SoundFormatRegistry() = BuiltinFormatEntries();
        SoundFormatRegistry()[kFormatMp3].titleProbe = FakeTitleProbe;
        SelectorLinks& l = GetSelectorLinks();
        saved = l;
        l.lists[kListCurrent] = &current;
        l.lists[kListBookmarks] = &bookmarks;
        l.lists[kListFavorites] = &favorites;
        InstallSelectorView(nullptr);
        root = home.path() + "music";
        MakeFolders(root);
        SetSelectorDrives({"/", root});
        ForgetSharedHistory();
    }
    // The process-wide selector keeps its history from test to test (and
    // from run to run of the binary): each test starts with it empty.
    static void ForgetSharedHistory() {
        FileSelector& shared = TheSelector();
        for (const SelectorEntry& e : shared.History()) {
            const std::string folder = e.Folder();
            const bool ends = !folder.empty() && (folder.back() == '/' || folder.back() == '>');
            shared.RemoveHistory(folder + (ends || folder.empty() ? "" : "/") + e.Name());
        }
    }
    void TearDown() override {
        // The shared selector's add worker may still hold this test's lists.
        EXPECT_TRUE(TheSelector().WaitJobsIdle(30000));
        GetSelectorLinks() = saved;
        SetSelectorDrives({});
    }
    bool Tree(const std::vector<kit::TreeItem>& items) { return kit::MakeTree(root, items); }
    // A file under the program folder (parents made).
    bool Put(const std::string& relative, const std::string& bytes) {
        return kit::MakeTree(home.path(), {{relative, bytes}});
    }
    // A copy of the selector's current listing (empty while it is busy).
    static std::vector<SelectorEntry> Rows() {
        std::vector<SelectorEntry>* rows = nullptr;
        std::vector<SelectorEntry> copy;
        if (SelectorLockListing(&rows)) {
            copy = *rows;
            SelectorUnlockListing();
        }
        return copy;
    }
    static std::vector<std::string> Names(FileSelector& s) {
        std::vector<std::string> out;
        for (const SelectorEntry& e : s.RowsInOrder()) out.push_back(e.Name());
        return out;
    }

    kit::TempHome home;
    kit::FakeHost host;  // the commands rows post and the lines they print
    std::string root;
    FakePlayList current, bookmarks, favorites;
    SelectorLinks saved;
};

}  // namespace vorn::testing

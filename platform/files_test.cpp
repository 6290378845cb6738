// SPDX-License-Identifier: MIT
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/program_folder.h"
#include "tests/kit/fifo.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

TEST(Files, FileTimeEpoch) {
    EXPECT_EQ(UnixToFileTime(0), 116444736000000000ull);
    EXPECT_EQ(UnixToFileTime(1, 500), 116444736010000005ull);
}

TEST(Files, ListDirectoryGivesAttributesSizesAndTimes) {
    kit::TempHome home;
    ASSERT_TRUE(kit::WriteBytes(home.file("a.mp3"), "12345"));
    ASSERT_TRUE(MakeFolders(home.file("sub/deeper")));
    ASSERT_TRUE(kit::WriteBytes(home.file(".hidden"), ""));
    auto list = ListDirectory(home.path());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    auto find = [&](const std::string& n) {
        return *std::find_if(list->begin(), list->end(),
                             [&](const DirEntry& e) { return e.name == n; });
    };
    EXPECT_EQ(find("a.mp3").size, 5u);
    EXPECT_FALSE(find("a.mp3").isDirectory());
    EXPECT_GT(find("a.mp3").writeTime, UnixToFileTime(1600000000));
    EXPECT_TRUE(find("sub").isDirectory());
    EXPECT_TRUE(find(".hidden").attributes & kAttrHidden);
    EXPECT_FALSE(ListDirectory(home.file("missing")));
}

TEST(Files, FindsTheOneFileNamedWithAnotherCase) {
    kit::TempHome home;
    ASSERT_TRUE(kit::WriteBytes(home.file("drums.pdx"), "1"));
    ASSERT_TRUE(kit::WriteBytes(home.file("Twice.lib"), "1"));
    ASSERT_TRUE(kit::WriteBytes(home.file("TWICE.LIB"), "2"));
    ASSERT_TRUE(MakeFolders(home.file("FOLDER.PDX")));
    const struct {
        const char* name;
        const char* found;  // null: none
    } cases[] = {{"DRUMS.PDX", "drums.pdx"}, {"drums.pdx", "drums.pdx"}, {"drums", nullptr},
                 {"twice.lib", nullptr},     {"folder.pdx", nullptr},    {"", nullptr}};
    for (const auto& c : cases) {
        const auto found = FindFileIgnoringCase(home.path(), c.name);
        EXPECT_EQ(found.has_value(), c.found != nullptr) << c.name;
        if (found && c.found) {
            EXPECT_EQ(*found, c.found) << c.name;
        }
    }
    EXPECT_FALSE(FindFileIgnoringCase(home.file("missing"), "drums.pdx"));
}

TEST(Files, AtomicWriteReplacesWholeFileWithMode) {
    kit::TempHome home;
    std::string p = home.file("setting.dat");
    ASSERT_TRUE(WriteFileAtomic(p, std::string("old contents"), 0600));
    ASSERT_TRUE(WriteFileAtomic(p, std::string("new"), 0600));
    EXPECT_EQ(*ReadWholeFile(p), "new");
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the file itself remains: no temporary left beside it.
    EXPECT_EQ(ListDirectory(home.path())->size(), 1u);
    EXPECT_FALSE(WriteFileAtomic(home.file("no/such/dir/x"), std::string("x")));
    EXPECT_FALSE(ReadWholeFile(home.file("absent")));
    EXPECT_FALSE(ReadWholeFile(p, 2));  // larger than allowed
}

// A saved file that is a symbolic link (a dotfile kept elsewhere) stays a
// link: the file it names, through a chain of links, is replaced whole in its
// own folder, and nothing beside the link or the target is touched. A loop
// of links, and a link whose file is missing, write nothing: a save never
// makes a file where only a link points.
TEST(Files, AtomicWriteGoesThroughLinks) {
    kit::TempHome home;
    ASSERT_TRUE(MakeFolders(home.file("kept")));
    ASSERT_TRUE(kit::WriteBytes(home.file("kept/setting.ini.backup"), "mine"));
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name, what it names
        std::string target;                                      // empty: the write fails
    } cases[] = {
        {"a link", {{"setting.ini", "kept/setting.ini"}}, "kept/setting.ini"},
        {"a chain",
         {{"setting.ini", "hop"}, {"hop", home.file("kept/setting.ini")}},
         "kept/setting.ini"},
        {"a dangling link", {{"setting.ini", "kept/new.ini"}}, ""},
        {"a link into a missing folder", {{"setting.ini", "gone/new.ini"}}, ""},
        {"a loop", {{"setting.ini", "loop"}, {"loop", "setting.ini"}}, ""},
    };
    // Everything in the folder and in "kept", sorted.
    auto names = [&] {
        std::vector<std::string> out;
        for (const std::string folder : {"", "kept/"})
            if (const auto list = ListDirectory(home.file(folder)))
                for (const DirEntry& e : *list) out.push_back(folder + e.name);
        std::sort(out.begin(), out.end());
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* n : {"setting.ini", "hop", "loop", "kept/setting.ini", "kept/new.ini"})
            unlink(home.file(n).c_str());
        ASSERT_TRUE(kit::WriteBytes(home.file("kept/setting.ini"), "old"));
        for (const auto& [name, to] : c.links)
            ASSERT_EQ(symlink(to.c_str(), home.file(name).c_str()), 0);
        std::vector<std::string> before = names();
        EXPECT_EQ(WriteFileAtomic(home.file("setting.ini"), std::string("new"), 0600),
                  !c.target.empty());
        struct stat st {};
        ASSERT_EQ(lstat(home.file("setting.ini").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        if (!c.target.empty()) {
            EXPECT_EQ(ReadWholeFile(home.file(c.target)).value_or(""), "new");
            ASSERT_EQ(stat(home.file(c.target).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        EXPECT_EQ(names(), before);
        EXPECT_EQ(ReadWholeFile(home.file("kept/setting.ini.backup")).value_or(""), "mine");
    }
}

// A file that is replaced keeps its mode, and its owner and group where this
// user may give them; a save asked to hold secrets (0600) never gives the
// file more readers. A new file takes the mode asked.
TEST(Files, AtomicWriteKeepsTheModeAndOwnerOfWhatItReplaces) {
    kit::TempHome home;
    constexpr uid_t kNobody = 65534;
    const bool root = geteuid() == 0;
    struct Case {
        const char* what;
        int mode;  // the file's before the save; -1: no file
        bool othersFile;
        unsigned asked;
        unsigned want;
    } cases[] = {
        {"a new file", -1, false, 0644, 0644},
        {"a new file of secrets", -1, false, 0600, 0600},
        {"a private file", 0600, false, 0644, 0600},
        {"a read-only file", 0400, false, 0644, 0400},
        {"a group-readable file", 0640, false, 0644, 0640},
        {"a file open to all", 0666, false, 0644, 0666},
        {"secrets in a file open to all", 0644, false, 0600, 0600},
        {"another user's file", 0640, true, 0644, 0640},
        {"another user's read-only file", 0444, true, 0644, 0444},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.othersFile && !root) continue;
        const std::string p = home.file("kept.ini");
        unlink(p.c_str());
        if (c.mode >= 0) {
            ASSERT_TRUE(kit::WriteBytes(p, "old"));
            ASSERT_EQ(chmod(p.c_str(), static_cast<mode_t>(c.mode)), 0);
            if (c.othersFile) {
                ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
            }
        }
        // Through a link too: the mode and owner are the file's, not the link's.
        const std::string link = home.file("link.ini");
        unlink(link.c_str());
        ASSERT_EQ(symlink("kept.ini", link.c_str()), 0);
        const std::string& written = c.mode >= 0 ? link : p;
        ASSERT_TRUE(WriteFileAtomic(written, std::string("new"), c.asked));
        EXPECT_EQ(ReadWholeFile(p).value_or(""), "new");
        struct stat st {};
        ASSERT_EQ(lstat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.want) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(st.st_uid, c.othersFile ? kNobody : geteuid());
        EXPECT_EQ(st.st_gid, c.othersFile ? kNobody : getegid());
    }
}

// Temporaries a killed process may leave are removed at start only when
// they are surely the program's: its unnamed files leave nothing, and a
// named one is a regular file of its own pattern, owned by this user, old,
// and beginning with what the program wrote. The user's files and folders of
// similar names stay, whatever their age.
TEST(Files, OnlyMarkedTemporariesOfOursAreRemoved) {
    kit::TempHome home;
    const std::string tmp = home.file("tmp");
    ASSERT_TRUE(MakeFolders(tmp));
    const std::string old = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    const std::string marker = "// ours\n";
    const int unnamed = OpenUnnamedTempFile();
    ASSERT_GE(unnamed, 0);
    EXPECT_EQ(write(unnamed, "x", 1), 1);
    EXPECT_TRUE(ListDirectory(tmp)->empty()) << "an unnamed file has a name";
    close(unnamed);
    const std::string made = MakeMarkedTempFile("disc", ".toc", marker, "TRACK AUDIO\n");
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(ReadWholeFile(made).value_or(""), marker + "TRACK AUDIO\n");
    const std::string madeName = made.substr(tmp.size() + 1);
    struct Entry {
        std::string name;
        enum { File, Folder, Link } kind;
        std::string text;
        bool old;
        bool removed;
    } entries[] = {
        {madeName, Entry::File, "", true, true},
        {".disc.vorn-temp-Ab12Cd34Ef56.toc", Entry::File, marker + "rest", true, true},
        {".disc.vorn-temp-Zz12Cd34Ef56.toc", Entry::File, marker, false, false},  // in use
        {".disc.vorn-temp-Yy12Cd34Ef56.toc", Entry::File, "// mine\n", true, false},
        {".disc.vorn-temp-Xx12Cd34Ef56.toc", Entry::Folder, "", true, false},
        {".disc.vorn-temp-Ww12Cd34Ef56.toc", Entry::Link, "", true, false},
        {".disc.vorn-temp-Ab12Cd.toc", Entry::File, marker, true, false},
        {"disc.vorn-temp-Vv12Cd34Ef56.toc", Entry::File, marker, true, false},
        {"vorn-member.Music1", Entry::Folder, "", true, false},
        {"vorn-toc.Albums", Entry::Folder, "", true, false},
        {"vorn-member.notes1", Entry::File, "notes", true, false},
        {"vorn-toc.Ab12Cd", Entry::File, marker, true, false},
    };
    for (const Entry& e : entries) {
        const std::string p = tmp + "/" + e.name;
        if (e.kind == Entry::File && e.name != madeName) {
            ASSERT_TRUE(kit::WriteBytes(p, e.text));
        } else if (e.kind == Entry::Folder) {
            ASSERT_TRUE(MakeFolders(p));
            ASSERT_TRUE(kit::WriteBytes(p + "/song.mp3", marker));
        } else if (e.kind == Entry::Link) {
            ASSERT_EQ(symlink(made.c_str(), p.c_str()), 0);
        }
        if (e.old) {
            const struct timespec hour[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), hour, AT_SYMLINK_NOFOLLOW), 0);
        }
    }
    EXPECT_EQ(RemoveStaleMarkedTempFiles("disc", ".toc", marker), 2);
    for (const Entry& e : entries) {
        struct stat st {};
        EXPECT_EQ(lstat((tmp + "/" + e.name).c_str(), &st) != 0, e.removed) << e.name;
    }
    if (old.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", old.c_str(), 1);
}

// Files the program reads by itself may be FIFOs or devices: opening one
// never waits for a writer, only a regular file is read, and the reason is
// handed back (none for a file that is simply not there). A library named by
// path is held to the same rule before the loader opens it.
TEST(Files, OnlyRegularFilesAreReadAndOpeningNeverWaits) {
    kit::TempHome home;
    const std::string fifo = home.file("setting.ini");
    ASSERT_TRUE(kit::MakeFifo(fifo));
    ASSERT_TRUE(kit::WriteBytes(home.file("plain"), "text"));
    struct Case {
        std::string path;
        bool read;
        std::string why;
    } cases[] = {
        {home.file("plain"), true, ""},
        {fifo, false, "not a regular file (a FIFO)"},
        {home.path(), false, "not a regular file"},
        {"/dev/null", false, "not a regular file"},
        {home.file("absent"), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::optional<std::string> bytes;
        std::string why = "unset";
        EXPECT_TRUE(
            kit::ReturnsWithoutAWriter(fifo, [&] { bytes = ReadWholeFile(c.path, 100, &why); }));
        EXPECT_EQ(bytes.has_value(), c.read);
        EXPECT_EQ(why, c.why);
    }
    DynamicLibrary library;
    EXPECT_TRUE(kit::ReturnsWithoutAWriter(fifo, [&] { library.Open(fifo); }));
    EXPECT_FALSE(library.IsOpen());
    EXPECT_NE(library.Error().find("not a regular file"), std::string::npos) << library.Error();
}

TEST(Files, TemporaryFilesLiveUnderTmpdir) {
    kit::TempHome home;
    std::string old = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", home.path().c_str(), 1);
    std::string t = MakeTempFile("vt");
    EXPECT_EQ(t.rfind(home.path(), 0), 0u);
    EXPECT_TRUE(FileExists(t));
    EXPECT_TRUE(RemovePath(t));
    EXPECT_FALSE(FileExists(t));
    if (old.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", old.c_str(), 1);
}

TEST(ProgramFolder, ComesFromVornHomeAndFindsAssets) {
    kit::TempHome home;
    EXPECT_EQ(ProgramFolder(), home.path());
    EXPECT_EQ(FindAsset("parts/none.bmp"), "");
    ASSERT_TRUE(MakeFolders(home.file("parts")));
    ASSERT_TRUE(kit::WriteBytes(home.file("parts/own.bmp"), "BM"));
    EXPECT_EQ(FindAsset("parts/own.bmp"), home.file("parts/own.bmp"));
}

}  // namespace
}  // namespace vorn

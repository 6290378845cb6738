// SPDX-License-Identifier: MIT
#include "engine/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <optional>
#include <random>

#include "engine/io/debug_log.h"
#include "platform/files.h"
#include "platform/program_folder.h"
#include "tests/kit/fifo.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings().SetDefaults();
        MoreSettings() = {};
        SettingsOwnerHooks() = {};
    }
    void TearDown() override {
        Settings().SetDefaults();
        MoreSettings() = {};
        SettingsOwnerHooks() = {};
    }
    kit::TempHome m_home;
};

TEST_F(SettingsTest, DefaultsSaveAsFullRecordWithMagic) {
    ASSERT_TRUE(SaveSettings());
    auto data = ReadWholeFile(SettingsPath());
    ASSERT_TRUE(data);
    ASSERT_EQ(data->size(), 3712u);
    EXPECT_EQ(data->substr(0, 8), "vornSt00");
    struct stat st {};
    ASSERT_EQ(stat(SettingsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds passwords

    const SettingsRecord& r = Settings();
    EXPECT_EQ(r.castFlags, 0x11Du);
    EXPECT_EQ(r.serverPort, 8888);
    EXPECT_STREQ(r.stationName, "vorn streaming service");
    EXPECT_STREQ(r.castId, "vorn");
    EXPECT_STREQ(r.adminPassword, "");  // no built-in password
    EXPECT_STREQ(r.icecastPassword, "");
    EXPECT_STREQ(r.gestures[2].letters, "DR");
    EXPECT_EQ(r.gestures[2].command, 40001);
    EXPECT_EQ(r.gestures[7].command, 0);
    EXPECT_EQ(r.selectorRect[0], 1024 - 272);
    EXPECT_EQ(r.selectorRect[3], 768 - 128);
}

TEST_F(SettingsTest, MountNameIsTheSameOnEveryStart) {
    SettingsRecord a{}, b{};
    a.SetDefaults();
    srand(12345);  // the program seeds the generator later; the mount must not depend on it
    b.SetDefaults();
    EXPECT_STREQ(a.icecastMount, b.icecastMount);
    EXPECT_EQ(strncmp(a.icecastMount, "vorn", 4), 0);
    EXPECT_EQ(strlen(a.icecastMount), 8u);
}

TEST_F(SettingsTest, ShortFileKeepsDefaultsOfWhatItLacks) {
    SettingsRecord file = Settings();
    file.playOrder = 1;
    file.repeatMode = 2;
    file.crossFadeMs = 1234;  // past byte 100: must not be read
    ASSERT_TRUE(kit::WriteBytes(SettingsPath(), std::string(reinterpret_cast<char*>(&file), 100)));
    int order = -1, repeat = -1;
    SettingsOwnerHooks().applyPlayMode = [&](int o, int r) {
        order = o;
        repeat = r;
    };
    EXPECT_FALSE(LoadSettings());
    EXPECT_EQ(order, 1);
    EXPECT_EQ(repeat, 2);
    EXPECT_EQ(Settings().playOrder, 1);
    EXPECT_EQ(Settings().crossFadeMs, 3000);
}

TEST_F(SettingsTest, LoadClampsLyricsWindowAndIgnoresStoredVolume) {
    SettingsRecord file = Settings();
    file.lyricsWidth = 10;
    file.lyricsHeight = -5;
    file.volume = 128;
    ASSERT_TRUE(
        kit::WriteBytes(SettingsPath(), std::string(reinterpret_cast<char*>(&file), sizeof file)));
    int volume = 0;
    SettingsOwnerHooks().applyVolume = [&](int v) { volume = v; };
    LoadSettings();
    EXPECT_EQ(Settings().lyricsWidth, 64);
    EXPECT_EQ(Settings().lyricsHeight, 64);
    EXPECT_EQ(volume, 256);
}

TEST_F(SettingsTest, SavePatchesLiveValuesIntoACopyOnly) {
    SettingsOwnerHooks().patchLiveValues = [](SettingsRecord& copy) { copy.volume = 100; };
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(Settings().volume, 256);
    auto data = ReadWholeFile(SettingsPath());
    SettingsRecord saved;
    memcpy(&saved, data->data(), sizeof saved);
    EXPECT_EQ(saved.volume, 100);
}

// The encoder library's place has no room in the record: it is kept in a
// file beside it, reaches its owner at every load and survives a save.
TEST_F(SettingsTest, EncoderLibraryPathIsKeptBesideTheRecord) {
    const std::string longPath = "/" + std::string(400, 'd') + "/libgogo.so";
    struct Case {
        const char* what;
        std::optional<std::string> file;  // none: no file
        std::string expected;
    } cases[] = {
        {"no file: the name on the loader's path", std::nullopt, "libgogo.so"},
        {"a path", "gogo_library=/opt/gogo/libgogo.so\n", "/opt/gogo/libgogo.so"},
        {"'=' and blanks in the path, CR LF, other keys",
         "other=1\r\ngogo_library=/opt/a b=c/libgogo.so\r\nmore", "/opt/a b=c/libgogo.so"},
        {"longer than any text of the record", "gogo_library=" + longPath, longPath},
        {"empty: the default name", "gogo_library=\n", "libgogo.so"},
        {"junk", std::string("\0\xFF=\n==\n", 7), "libgogo.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(ExtraSettingsPath().c_str());
        if (c.file) {
            ASSERT_TRUE(kit::WriteBytes(ExtraSettingsPath(), *c.file));
        }
        MoreSettings().gogoLibrary = "stale";
        std::string applied;
        SettingsOwnerHooks().applyGogoLibrary = [&](const std::string& p) { applied = p; };
        LoadSettings();
        EXPECT_EQ(applied, c.expected);
        EXPECT_EQ(MoreSettings().gogoLibrary, c.expected);

        // Saved and read back unchanged; the record keeps its size.
        ASSERT_TRUE(SaveSettings());
        EXPECT_EQ(ReadWholeFile(SettingsPath()).value_or("").size(), sizeof(SettingsRecord));
        MoreSettings() = {};
        applied.clear();
        LoadSettings();
        EXPECT_EQ(applied, c.expected);
    }
}

// Keys this version does not know stay through a load and a save, in their
// order, after the keys it knows.
TEST_F(SettingsTest, UnknownKeysSurviveASave) {
    ASSERT_TRUE(kit::WriteBytes(ExtraSettingsPath(),
                                "first=1\r\ngogo_library=/opt/old/libgogo.so\nzeta=a=b c\n"
                                "\n[section]\nlast=x"));
    LoadSettings();
    EXPECT_EQ(MoreSettings().gogoLibrary, "/opt/old/libgogo.so");
    MoreSettings().gogoLibrary = "/opt/new/libgogo.so";
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadWholeFile(ExtraSettingsPath()).value_or(""),
              "gogo_library=/opt/new/libgogo.so\nfirst=1\nzeta=a=b c\n[section]\nlast=x\n");
}

// A "setting.ini" or "setting.dat" that is there but cannot be read (a FIFO
// without a writer, a "setting.ini" over 1 MB) is neither waited for nor
// replaced with the defaults: the log says why, and a save leaves the extra
// settings as they are.
TEST_F(SettingsTest, FilesThatCannotBeReadAreSaidAndKept) {
    const std::string log = m_home.file("dbg.log");
    const std::string big =
        "gogo_library=/opt/mine/libgogo.so\n" + std::string(1100000, 'p') + "=padding\n";
    struct Case {
        const char* what;
        bool fifo;
        bool ini;
        std::string said;
    } cases[] = {
        {"setting.ini over 1 MB", false, true, "larger than 1 MB"},
        {"setting.ini a FIFO", true, true, "not a regular file"},
        {"setting.dat a FIFO", true, false, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.ini ? ExtraSettingsPath() : SettingsPath();
        unlink(SettingsPath().c_str());
        unlink(ExtraSettingsPath().c_str());
        unlink(log.c_str());
        if (c.fifo) {
            ASSERT_TRUE(kit::MakeFifo(path));
        } else {
            ASSERT_TRUE(kit::WriteBytes(path, big));
        }
        GlobalLog().Open(log.c_str(), false);
        EXPECT_TRUE(kit::ReturnsWithoutAWriter(path, [] { LoadSettings(); }));
        EXPECT_EQ(MoreSettings().gogoLibrary, "libgogo.so");
        EXPECT_TRUE(SaveSettings());
        GlobalLog().Open(DebugLog::OffMarker(), false);
        const std::string text = ReadWholeFile(log).value_or("");
        EXPECT_NE(text.find(path + ": " + c.said), std::string::npos) << text;
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        if (c.fifo) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        } else {
            EXPECT_EQ(ReadWholeFile(path, 2u << 20).value_or(""), big);
        }
    }
}

TEST_F(SettingsTest, DamagedFilesLoadWithoutHarm) {
    std::mt19937 rng(7);
    for (size_t size : {0u, 1u, 7u, 3711u, 3712u, 5000u}) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        ASSERT_TRUE(kit::WriteBytes(SettingsPath(), bytes));
        Settings().SetDefaults();
        std::string proxy, folder;
        SettingsOwnerHooks().applyHttpProxy = [&](const std::string& p) { proxy = p; };
        SettingsOwnerHooks().applyLyricsFolder = [&](const std::string& f) { folder = f; };
        LoadSettings();
        // Every text field ends inside its storage.
        EXPECT_LT(proxy.size(), 256u);
        EXPECT_LT(folder.size(), 256u);
        EXPECT_LT(strlen(Settings().castId), sizeof Settings().castId);
        EXPECT_GE(Settings().lyricsWidth, 64);
    }
}

// Only part files of saves are removed at start: named as the program names
// them, of files it saves, owned by this user and old. Files of the user's
// named like temporaries stay, whatever their age.
TEST_F(SettingsTest, StaleTemporariesOfKilledSavesAreRemovedAtStart) {
    ASSERT_TRUE(MakeFolders(m_home.file("dat/dir")));
    auto make = [&](const std::string& name, bool old) {
        ASSERT_TRUE(kit::WriteBytes(m_home.file(name), "x")) << name;
        if (!old) return;
        const time_t then = time(nullptr) - 3600;
        utimbuf t{};
        t.actime = t.modtime = then;
        ASSERT_EQ(utime(m_home.file(name).c_str(), &t), 0);
    };
    struct Case {
        const char* name;
        bool old;
        bool removed;
    } cases[] = {
        {".setting.dat.vorn-part-Ab12Cd", true, true},  // a save killed before its rename
        {".setting.ini.vorn-part-Ab12Cd", true, true},
        {".default.m3u.vorn-part-x9Y8z7", true, true},
        {".favorite.m3u.vorn-part-QQQQQQ", true, true},
        {"dat/dir/.music_0123ABCD.vorn-part-Zz9911", true, true},
        {".history.dat.vorn-part-Qw12Er", false, false},  // a save running now
        {"setting.dat", true, false},
        {".song.mp3.vorn-part-Ab12Cd", true, false},  // not a file vorn saves
        {"setting.dat.Ab12Cd", true, false},          // the user's, named like a temporary
        {"setting.dat.backup", true, false},
        {"default.m3u.final1", true, false},
        {".setting.dat.vorn-part-tmp-12", true, false},
        {"dat/dir/music_0123ABCD", true, false},
        {"dat/dir/music_0123ABCD.Zz9911", true, false},
    };
    for (const Case& c : cases) make(c.name, c.old);
    // Another user's file is never ours, whatever its name.
    const std::string theirs = ".setting.ini.vorn-part-Theirs";
    make(theirs, true);
    const bool chowned = geteuid() == 0 && chown(m_home.file(theirs).c_str(), 65534, 65534) == 0;
    EXPECT_EQ(RemoveStaleSaveTemporaries(), chowned ? 5 : 6);
    for (const Case& c : cases) EXPECT_EQ(FileExists(m_home.file(c.name)), !c.removed) << c.name;
    if (chowned) {
        EXPECT_TRUE(FileExists(m_home.file(theirs)));
    }
}

// A setting.ini that is a symbolic link (a dotfile kept under version
// control) stays a link; the file it names gets the save.
TEST_F(SettingsTest, LinkedSettingsFileStaysALink) {
    ASSERT_TRUE(MakeFolders(m_home.file("dotfiles")));
    ASSERT_TRUE(kit::WriteBytes(m_home.file("dotfiles/vorn.ini"), "gogo_library=/opt/a.so\n"));
    ASSERT_EQ(symlink("dotfiles/vorn.ini", ExtraSettingsPath().c_str()), 0);
    LoadSettings();
    EXPECT_EQ(MoreSettings().gogoLibrary, "/opt/a.so");
    MoreSettings().gogoLibrary = "/opt/b.so";
    ASSERT_TRUE(SaveSettings());
    struct stat st {};
    ASSERT_EQ(lstat(ExtraSettingsPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadWholeFile(m_home.file("dotfiles/vorn.ini")).value_or(""),
              "gogo_library=/opt/b.so\n");
    EXPECT_EQ(ListDirectory(m_home.file("dotfiles"))->size(), 1u);
}

TEST_F(SettingsTest, FailedSaveReportsFalse) {
    // A folder below a plain file cannot exist, even for root.
    ASSERT_TRUE(kit::WriteBytes(m_home.file("plain"), "x"));
    SetProgramFolder(m_home.file("plain/sub"));
    EXPECT_FALSE(SaveSettings());
    SetProgramFolder(m_home.path());
}

}  // namespace
}  // namespace vorn

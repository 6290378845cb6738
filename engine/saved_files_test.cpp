// SPDX-License-Identifier: MIT
// Files the program loads and saves whole (the settings record, the extra
// settings, its own play list) that are there but cannot be read keep their
// bytes through the save that follows; readable and missing ones are saved
// as before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/io/debug_log.h"
#include "engine/settings.h"
#include "engine/sound_list.h"
#include "platform/files.h"
#include "platform/program_folder.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/fifo.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

constexpr uid_t kNobody = 65534;

// One load and the save that follows it, as the program runs them.
struct Pair {
    const char* what;
    std::string (*path)();
    std::function<void(const std::string&)> loadAndSave;
};

std::string ListPath() { return ProgramFolder() + "default.m3u"; }

void LoadAndSaveSettings(const std::string&) {
    Settings().SetDefaults();
    MoreSettings() = {};
    LoadSettings();
    SaveSettings();
}

void LoadAndSaveList(const std::string& path) {
    SoundList list;
    list.Init(44100, 16, 2);
    list.AppendListFile(path);
    list.Add("/music/added.mp3", nullptr, kAddEnqueueOnly);
    list.Save(path);
    list.Close();
}

// The state a file can be in when the program loads it.
enum class State { Readable, Missing, Fifo, OthersOnly };

TEST(UnreadFiles, AFileThatCouldNotBeReadIsNeverSavedOver) {
    const Pair pairs[] = {
        {"setting.dat", SettingsPath, LoadAndSaveSettings},
        {"setting.ini", ExtraSettingsPath, LoadAndSaveSettings},
        {"default.m3u", ListPath, LoadAndSaveList},
    };
    const std::string old = "#VORN PLAYLIST\n/music/mine.mp3\ngogo_library=/opt/mine.so\n";
    for (const Pair& pair : pairs) {
        for (const State state :
             {State::Readable, State::Missing, State::Fifo, State::OthersOnly}) {
            SCOPED_TRACE(std::string(pair.what) + " state " + std::to_string(int(state)));
            kit::TempHome home;
            const std::string path = pair.path();
            const std::string log = home.file("dbg.log");
            bool child = false;
            if (state == State::Readable) {
                ASSERT_TRUE(kit::WriteBytes(path, old));
            } else if (state == State::Fifo) {
                ASSERT_TRUE(kit::MakeFifo(path));
            } else if (state == State::OthersOnly) {
                // Another owner's file of mode 0600 in a folder this user may
                // write: the load and the save run as that user.
                if (geteuid() != 0) continue;
                ASSERT_TRUE(kit::WriteBytes(path, old));
                ASSERT_EQ(chmod(path.c_str(), 0600), 0);
                ASSERT_EQ(chmod(home.path().c_str(), 0777), 0);
                child = true;
            }
            GlobalLog().Open(log.c_str(), false);
            if (child) {
                const pid_t pid = fork();
                ASSERT_GE(pid, 0);
                if (pid == 0) {
                    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
                    pair.loadAndSave(path);
                    // The folder takes this user's saves: only the guard kept the file.
                    _exit(WriteFileAtomic(home.file("probe"), std::string("x")) ? 0 : 4);
                }
                int status = 0;
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            } else {
                EXPECT_TRUE(kit::ReturnsWithoutAWriter(path, [&] { pair.loadAndSave(path); }));
            }
            GlobalLog().Open(DebugLog::OffMarker(), false);
            struct stat st {};
            ASSERT_EQ(lstat(path.c_str(), &st), 0) << "the save wrote nothing";
            const std::string now = ReadWholeFile(path).value_or("");
            switch (state) {
                case State::Readable:
                case State::Missing:
                    EXPECT_TRUE(S_ISREG(st.st_mode));
                    EXPECT_NE(now, old) << "a file that was read is saved";
                    EXPECT_FALSE(now.empty());
                    break;
                case State::Fifo:
                    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "replaced by a regular file";
                    EXPECT_NE(ReadWholeFile(log).value_or("").find("not saved: " + path),
                              std::string::npos)
                        << ReadWholeFile(log).value_or("");
                    break;
                case State::OthersOnly:
                    EXPECT_EQ(st.st_uid, 0u) << "replaced by the other user's save";
                    EXPECT_EQ(now, old);
                    break;
            }
            // What the program made there is its own to remove.
            if (state == State::OthersOnly) unlink(path.c_str());
        }
    }
    Settings().SetDefaults();
    MoreSettings() = {};
}

std::string FavoritesPath() { return ProgramFolder() + "favorite.m3u"; }

// The shape a saved file has when the program saves it.
enum class Shape {
    Private,          // 0600
    ReadOnly,         // 0400
    OthersViaLink,    // a link to another user's file of mode 0640
    DanglingLink,     // a link to a file that does not exist
    LinkIntoMissing,  // a link into a folder that does not exist
};

// A save keeps the mode and owner of the file it replaces, makes nothing
// where only a link points, and says in the log and to the user when it
// cannot save.
TEST(SavedFiles, SavesKeepTheModeAndOwnerAndSayWhenTheyCannot) {
    const Pair pairs[] = {
        {"setting.dat", SettingsPath, LoadAndSaveSettings},
        {"setting.ini", ExtraSettingsPath, LoadAndSaveSettings},
        {"default.m3u", ListPath, LoadAndSaveList},
        {"favorite.m3u", FavoritesPath, LoadAndSaveList},
    };
    struct Case {
        Shape shape;
        unsigned mode;  // of the file the save leaves; 0: none made
        bool othersFile;
        bool saved;
    } cases[] = {
        {Shape::Private, 0600, false, true},       {Shape::ReadOnly, 0400, false, true},
        {Shape::OthersViaLink, 0640, true, true},  {Shape::DanglingLink, 0, false, false},
        {Shape::LinkIntoMissing, 0, false, false},
    };
    // Contents every loader takes, so that the save is allowed.
    const std::string listText = "#VORN PLAYLIST\n/music/mine.mp3\n";
    for (const Pair& pair : pairs) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(pair.what) + " shape " + std::to_string(int(c.shape)));
            if (c.othersFile && geteuid() != 0) continue;
            kit::TempHome home;
            kit::FakeHost host;
            const std::string path = pair.path();
            const std::string log = home.file("dbg.log");
            const bool record = std::string(pair.what) == "setting.dat";
            std::string old = listText;
            if (record) {
                // A record as the program writes it.
                Settings().SetDefaults();
                ASSERT_TRUE(WriteFileAtomic(path, &Settings(), sizeof(Settings()), 0600));
                old = ReadWholeFile(path).value_or("");
                ASSERT_EQ(unlink(path.c_str()), 0);
            }
            std::string target = path;
            switch (c.shape) {
                case Shape::Private:
                case Shape::ReadOnly:
                    ASSERT_TRUE(kit::WriteBytes(path, old));
                    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
                    break;
                case Shape::OthersViaLink:
                    target = home.file("kept/" + std::string(pair.what));
                    ASSERT_TRUE(MakeFolders(home.file("kept")));
                    ASSERT_TRUE(kit::WriteBytes(target, old));
                    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
                    ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
                    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
                    break;
                case Shape::DanglingLink:
                    target = home.file("kept/new");
                    ASSERT_TRUE(MakeFolders(home.file("kept")));
                    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
                    break;
                case Shape::LinkIntoMissing:
                    target = home.file("gone/new");
                    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
                    break;
            }
            struct stat before {};
            stat(target.c_str(), &before);
            GlobalLog().Open(log.c_str(), false);
            pair.loadAndSave(path);
            GlobalLog().Open(DebugLog::OffMarker(), false);
            struct stat st {};
            if (c.shape != Shape::Private && c.shape != Shape::ReadOnly) {
                ASSERT_EQ(lstat(path.c_str(), &st), 0);
                EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
            }
            const std::string said = "not saved: " + path;
            const std::vector<std::string> failures = host.TakeFailures();
            if (!c.saved) {
                EXPECT_NE(lstat(target.c_str(), &st), 0) << "made where only a link points";
                EXPECT_NE(ReadWholeFile(log).value_or("").find(said), std::string::npos)
                    << ReadWholeFile(log).value_or("");
                ASSERT_EQ(failures.size(), 1u) << "said once to the user";
                EXPECT_NE(failures[0].find(said), std::string::npos) << failures[0];
                EXPECT_NE(failures[0].find(target), std::string::npos) << failures[0];
                continue;
            }
            EXPECT_TRUE(failures.empty()) << failures[0];
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            EXPECT_NE(st.st_ino, before.st_ino) << "not saved";
            // The record holds secrets: it never gains readers.
            const unsigned mode = c.mode & (record ? 0700u : 0777u);
            EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << (st.st_mode & 07777);
            EXPECT_EQ(st.st_uid, c.othersFile ? kNobody : geteuid());
            EXPECT_EQ(st.st_gid, c.othersFile ? kNobody : getegid());
            // What the program made there is its own to remove.
            if (c.othersFile) unlink(target.c_str());
        }
    }
    Settings().SetDefaults();
    MoreSettings() = {};
}

}  // namespace
}  // namespace vorn

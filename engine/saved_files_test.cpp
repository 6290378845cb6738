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

#include "engine/io/debug_log.h"
#include "engine/settings.h"
#include "engine/sound_list.h"
#include "platform/files.h"
#include "platform/program_folder.h"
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

}  // namespace
}  // namespace vorn

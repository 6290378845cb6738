// SPDX-License-Identifier: MIT
#include "shell/registry/format_modules.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/io/vfile.h"
#include "platform/files.h"
#include "platform/lazy_library.h"
#include "platform/library_names.h"
#include "platform/program_folder.h"
#include "shell/registry/format_table.h"
#include "tests/kit/module_builder.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

TEST(FormatModulesTest, HeavyFamiliesAreModulesAndTheRestBuiltIn) {
    const struct {
        int index;
        const char* module;  // null: built in
    } cases[] = {
        {kFormatModule, "vorn_fmt_module"},
        {kFormatCdTrack, "vorn_fmt_cd"},
        {kFormatChipMusic, "vorn_fmt_chip"},
        {kFormatMedia, "vorn_fmt_media"},
        {kFormatAacMp4, "vorn_fmt_media"},
        {kFormatMidi, "vorn_fmt_midi"},
        {kFormatGameList, "vorn_fmt_arcade"},
        {kFormatSpc, nullptr},
        {kFormatMp3, nullptr},
        {kFormatOgg, nullptr},
        {kFormatArchive, nullptr},
        {kFormatPlayList, nullptr},
        {-1, nullptr},
        {kFormatCount, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const char* name = FormatModuleName(c.index);
        if (c.module)
            EXPECT_STREQ(name, c.module);
        else
            EXPECT_EQ(name, nullptr);
    }
}

TEST(FormatModulesTest, LookedForBesideTheProgramOnly) {
    const auto paths = ProgramModuleCandidates("vorn_fmt_midi");
    ASSERT_EQ(paths.size(), 2u);
    for (const std::string& p : paths) {
        EXPECT_EQ(p.front(), '/') << p;  // never relative to the current folder
        EXPECT_NE(p.find("/vorn_fmt_midi.so"), std::string::npos) << p;
    }
    EXPECT_EQ(paths[1], ModuleFolder() + "vorn_fmt_midi.so");
    EXPECT_NE(paths[1].find("/lib/vorn/"), std::string::npos);
}

TEST(FormatModulesTest, RoutingKeepsMatchAndQueryAndProbesOnlyWhereThereWereProbes) {
    std::vector<SoundFormatEntry> entries = BuiltinFormatEntries();
    const std::vector<SoundFormatEntry> before = entries;
    RouteFormatsToModules(entries);
    for (int i = 0; i < kFormatCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].match, before[i].match);
        EXPECT_EQ(entries[i].query, before[i].query);
        if (FormatModuleName(i))
            EXPECT_NE(entries[i].create, nullptr);
        else
            EXPECT_EQ(entries[i].create, before[i].create);
    }
    EXPECT_NE(entries[kFormatModule].titleProbe, nullptr);
    EXPECT_NE(entries[kFormatCdTrack].titleProbe, nullptr);
    EXPECT_EQ(entries[kFormatMidi].titleProbe, nullptr);
    EXPECT_EQ(entries[kFormatMedia].titleProbe, nullptr);
}

TEST(FormatModulesTest, AFileThatIsNoModuleIsRefusedWithItsReason) {
    const struct {
        std::string path;
        int index;
        const char* why;  // part of the reason
    } cases[] = {
        {"/no/such/vorn_fmt_x.so", kFormatMidi, "No such file"},
        // A real shared library without the entry function.
        {kZlibLibrary, kFormatMidi, kFormatModuleEntryName},
        {std::string(VORN_FORMAT_MODULE_DIR) + "/vorn_fmt_module.so", kFormatMidi,
         "does not serve"},
        // The tracker module built as if for another program.
        {VORN_OTHER_BUILD_MODULE, kFormatModule, "built for another program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SoundFormatEntry entry;
        std::string why;
        EXPECT_FALSE(LoadFormatModuleEntry(c.path, c.index, &entry, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(entry.create, nullptr);
    }
}

TEST(FormatModulesTest, ABuiltModuleServesItsEntry) {
    SoundFormatEntry entry;
    std::string why;
    ASSERT_TRUE(LoadFormatModuleEntry(std::string(VORN_FORMAT_MODULE_DIR) + "/vorn_fmt_module.so",
                                      kFormatModule, &entry, &why))
        << why;
    ASSERT_NE(entry.create, nullptr);
    EXPECT_NE(entry.titleProbe, nullptr);
    // The module's own probe reads the title from a real file.
    kit::TempHome home;
    const std::string song = home.write(
        "song.xm", kit::ModuleBuilder(kit::ModuleFormat::Xm).Title("through the module").Build());
    ASSERT_FALSE(song.empty());
    char title[256] = {};
    EXPECT_TRUE(entry.titleProbe(song.c_str(), 0, title));
    EXPECT_STREQ(title, "through the module");
}

// A module's source writes to the program's log: the log is one per process,
// the shared core's.
TEST(FormatModulesTest, AModuleWritesToTheProgramsLog) {
    SoundFormatEntry entry;
    std::string why;
    ASSERT_TRUE(LoadFormatModuleEntry(std::string(VORN_FORMAT_MODULE_DIR) + "/vorn_fmt_module.so",
                                      kFormatModule, &entry, &why))
        << why;
    kit::TempHome home;
    const std::string bad = home.write("bad.xm", std::string(600, 'x'));
    const std::string log = home.path() + "/dbg.log";
    GlobalLog().Open(log.c_str(), false);
    XSoundFile* source = entry.create();
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->Init(44100, 16, 2));
    EXPECT_FALSE(source->Open(bad.c_str()));
    delete source;
    GlobalLog().Open(DebugLog::OffMarker(), false);
    const std::string text = ReadWholeFile(log).value_or("");
    EXPECT_NE(text.find("module: not a module the library reads: " + bad), std::string::npos)
        << text;
}

// A module's source reads its file through the core's file layer, the
// program's own: the bytes count in the program's file counter, which the top
// bar's lamp shows, and a member of an online catalogue is found in the
// download cache the program chose (no server answers here).
TEST(FormatModulesTest, ReadsInAModuleCountInTheProgramsFileCounter) {
    SoundFormatEntry entry;
    std::string why;
    ASSERT_TRUE(LoadFormatModuleEntry(std::string(VORN_FORMAT_MODULE_DIR) + "/vorn_fmt_module.so",
                                      kFormatModule, &entry, &why))
        << why;
    kit::TempHome home;
    ASSERT_TRUE(kit::WriteBytes(home.file("songs.met"),
                                "TYPE=ONLINE\r\nHOST=127.0.0.1:1\r\nBasePath=/base/\r\n"));
    SetCacheFolder(home.file("chosen/"));
    const std::string bytes = kit::ModuleBuilder(kit::ModuleFormat::Xm).Title("counted").Build();
    const struct {
        const char* what;
        std::string stored;  // where the bytes are
        std::string opened;  // what the source opens
    } cases[] = {
        {"a local file", home.file("song.xm"), home.file("song.xm")},
        {"a catalogue member in the program's cache folder",
         CachedMemberPath("127.0.0.1:1/base/song.xm"), home.file("songs.met>song.xm")},
    };
    ASSERT_EQ(cases[1].stored.rfind(home.file("chosen/"), 0), 0u) << cases[1].stored;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(kit::WriteBytes(c.stored, bytes));
        int read = 0, zero1 = 0, zero2 = 0;
        TakeFileCounters(&read, &zero1, &zero2);  // start from nothing
        XSoundFile* source = entry.create();
        ASSERT_NE(source, nullptr);
        EXPECT_TRUE(source->Init(44100, 16, 2));
        EXPECT_TRUE(source->Open(c.opened.c_str()));
        delete source;
        TakeFileCounters(&read, &zero1, &zero2);
        EXPECT_GE(read, static_cast<int>(bytes.size()));
    }
    SetCacheFolder("");  // back to the default under the program folder
}

// Each module serves exactly the rows of the table that name it, with a
// title probe where the row says so.
TEST(FormatModulesTest, EveryModuleServesItsRowsAndNoOther) {
    for (const FormatRow& named : FormatTable()) {
        if (!named.module) continue;
        const std::string path = std::string(VORN_FORMAT_MODULE_DIR) + "/" + named.module + ".so";
        for (const FormatRow& row : FormatTable()) {
            SCOPED_TRACE(std::string(named.module) + " asked for " + std::to_string(row.index));
            SoundFormatEntry entry;
            std::string why;
            const bool mine = row.module && std::string(row.module) == named.module;
            EXPECT_EQ(LoadFormatModuleEntry(path, row.index, &entry, &why), mine) << why;
            if (mine) {
                EXPECT_EQ(entry.titleProbe != nullptr, row.moduleProbe);
            }
        }
    }
}

}  // namespace
}  // namespace vorn

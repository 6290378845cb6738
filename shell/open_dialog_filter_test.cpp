// SPDX-License-Identifier: MIT
#include "shell/open_dialog_filter.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

XSoundFile* NoSource() { return nullptr; }

bool Has(const std::string& patterns, const std::string& p) {
    return (" " + patterns + " ").find(" " + p + " ") != std::string::npos;
}

// "All Media" lists what a source plays (.m4a included) and nothing that
// no source opens yet; groups without a playable format are left out.
TEST(OpenDialogFilterTest, OnlyFormatsThatPlay) {
    std::vector<SoundFormatEntry> registry(kFormatCount);
    for (int f : {kFormatMp3, kFormatOgg, kFormatAacMp4, kFormatSpc, kFormatGym, kFormatPlayList})
        registry[static_cast<size_t>(f)].create = NoSource;
    std::vector<DialogFilter> filters = OpenDialogFilters(registry);
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_EQ(filters[0].name, "All Media");
    for (const char* p : {"*.mp3", "*.ogg", "*.m4a", "*.mp4", "*.spc", "*.gym", "*.m3u", "*.pls"})
        EXPECT_TRUE(Has(filters[0].patterns, p)) << p;
    for (const char* p : {"*.mod", "*.mid", "*.nsf", "*.psf", "hoot*.xml", "*.wma"})
        EXPECT_FALSE(Has(filters[0].patterns, p)) << p;
    EXPECT_EQ(filters[1].name, "Mp3");
    EXPECT_EQ(filters[2].name, "Etc");
    EXPECT_EQ(OpenDialogFilterTexts(registry)[1], "Mp3 (" + filters[1].patterns + ")");

    registry[kFormatModule].create = NoSource;
    filters = OpenDialogFilters(registry);
    EXPECT_TRUE(Has(filters[0].patterns, "*.xm"));
    EXPECT_EQ(filters.size(), 4u);
}

// Every MIDI pattern the dialog offers names a file the registry gives to
// the MIDI source.
TEST(OpenDialogFilterTest, MidiPatternsAreWhatTheRegistryMatches) {
    std::vector<SoundFormatEntry> registry = BuiltinFormatEntries();
    registry[kFormatMidi].create = NoSource;
    const std::vector<DialogFilter> filters = OpenDialogFilters(registry);
    ASSERT_EQ(filters.size(), 2u);
    for (const char* p : {"*.mid", "*.midi", "*.rcp", "*.r36", "*.smf"})
        EXPECT_TRUE(Has(filters[1].patterns, p)) << p;
    size_t from = 0;
    const std::string& patterns = filters[1].patterns;
    while (from < patterns.size()) {
        size_t to = patterns.find(' ', from);
        if (to == std::string::npos) to = patterns.size();
        const std::string name = "song" + patterns.substr(from + 1, to - from - 1);
        EXPECT_TRUE(registry[kFormatMidi].match(MakeMatchNames(name).c_str())) << name;
        from = to + 1;
    }
}

// Every pattern of every group names a file that the registry gives to a
// playable entry: a file the dialog offers can be played ("x.mp2" and "x.sp1"
// were offered and refused).
TEST(OpenDialogFilterTest, EveryPatternNamesAFileThatPlays) {
    std::vector<SoundFormatEntry> registry = BuiltinFormatEntries();
    for (SoundFormatEntry& e : registry)
        if (!e.create) e.create = NoSource;
    const std::vector<DialogFilter> filters = OpenDialogFilters(registry);
    ASSERT_GE(filters.size(), 2u);
    SoundFormatRegistry() = registry;
    for (const DialogFilter& f : filters) {
        size_t from = 0;
        while (from < f.patterns.size()) {
            size_t to = f.patterns.find(' ', from);
            if (to == std::string::npos) to = f.patterns.size();
            // "*" and "?" stand for a few letters of a name.
            std::string name = f.patterns.substr(from, to - from);
            for (size_t at; (at = name.find_first_of("*?")) != std::string::npos;)
                name.replace(at, 1, name[at] == '*' ? "song" : "x");
            EXPECT_GE(ProbeSoundFormat(MakeMatchNames(name, "/music/" + name).c_str()), 0)
                << f.name << ": " << name;
            from = to + 1;
        }
    }
    SoundFormatRegistry().clear();
}

}  // namespace
}  // namespace vorn

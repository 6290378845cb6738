// SPDX-License-Identifier: MIT
#include "formats/xmcd_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

// A three-track entry; `body` replaces the data lines when given.
std::string Entry(const std::string& body = {}) {
    std::string header =
        "# xmcd\n"
        "#\n"
        "# Track frame offsets:\n"
        "#       150\n"
        "#       18000\n"
        "#\t36000\n"
        "#\n"
        "# Disc length: 700 seconds\n"
        "#\n"
        "# Revision: 3\n"
        "# Submitted via: test\n";
    std::string data = body.empty() ? "DISCID=270aba03\n"
                                      "DTITLE=Some Artist / Some Album\n"
                                      "DYEAR=1999\n"
                                      "DGENRE=Rock\n"
                                      "TTITLE0=One\n"
                                      "TTITLE1=Two\n"
                                      "TTITLE2=Three\n"
                                      "EXTD=\n"
                                      "EXTT0=\n"
                                      "EXTT1=\n"
                                      "EXTT2=\n"
                                      "PLAYORDER=\n"
                                    : body;
    return header + data;
}

TEST(XmcdEntryTest, ReadsAWholeEntry) {
    XmcdEntry e(Entry());
    ASSERT_TRUE(e.Parse());
    EXPECT_EQ(e.TrackCount(), 3);
    EXPECT_EQ(e.Artist(), "Some Artist");
    EXPECT_EQ(e.DiscTitle(), "Some Album");
    EXPECT_EQ(e.Year(), 1999);
    EXPECT_EQ(e.Genre(), "Rock");
    EXPECT_EQ(e.TrackTitle(1), "Two");
    EXPECT_EQ(e.TrackTitle(3), "");
    EXPECT_EQ(e.DiscLengthSeconds(), 700);
    ASSERT_EQ(e.DiscIds().size(), 1u);
    EXPECT_EQ(e.DiscIds()[0], 0x270aba03u);
}

TEST(XmcdEntryTest, LineEndsOfEveryKindAreOneEnd) {
    for (const char* eol : {"\r\n", "\n\r", "\r"}) {
        std::string text = Entry();
        std::string converted;
        for (char c : text) {
            if (c == '\n')
                converted += eol;
            else
                converted += c;
        }
        XmcdEntry e(converted);
        EXPECT_TRUE(e.Parse()) << "line end " << int(eol[0]);
        EXPECT_EQ(e.TrackTitle(2), "Three");
    }
}

struct Case {
    const char* name;
    std::string body;
    bool ok;
};

TEST(XmcdEntryTest, RulesOfTheDataLines) {
    const std::string tail = "TTITLE0=One\nTTITLE1=Two\nTTITLE2=Three\n";
    const Case cases[] = {
        {"plain", "DISCID=1\nDTITLE=A / B\nDYEAR=\nDGENRE=\n" + tail, true},
        {"continued track title joins",
         "DISCID=1\nDTITLE=A\nDYEAR=\nDGENRE=\nTTITLE0=On\nTTITLE0=e\nTTITLE1=Two\nTTITLE2=Three\n",
         true},
        {"skipped track number",
         "DISCID=1\nDTITLE=A\nDYEAR=\nDGENRE=\nTTITLE0=One\nTTITLE1=Two\nTTITLE3=Three\n", false},
        {"track missing a title", "DISCID=1\nDTITLE=A\nDYEAR=\nDGENRE=\nTTITLE0=One\nTTITLE1=Two\n",
         false},
        {"empty track title", "DISCID=1\nDTITLE=A\nDYEAR=\nDGENRE=\nTTITLE0=\n" + tail, false},
        {"track past the offsets",
         "DISCID=1\nDTITLE=A\nDYEAR=\nDGENRE=\n" + tail + "TTITLE3=Four\n", false},
        {"track number 100", "DISCID=1\nDTITLE=A\nDYEAR=\nDGENRE=\nTTITLE100=x\n", false},
        {"year not after the title", "DISCID=1\nDTITLE=A\nDGENRE=\nDYEAR=\n" + tail, false},
        {"genre not after the year", "DISCID=1\nDTITLE=A\nDGENRE=\n" + tail, false},
        {"title split by other lines", "DTITLE=A\nDISCID=1\nDTITLE=B\n" + tail, false},
        {"first disc id zero", "DISCID=0\nDTITLE=A\nDYEAR=\nDGENRE=\n" + tail, false},
        {"unknown keyword", "DISCID=1\nDTITLE=A\nDYEAR=\nDGENRE=\n" + tail + "FOO=bar\n", false},
        {"comment after data", "DISCID=1\nDTITLE=A\nDYEAR=\nDGENRE=\n" + tail + "# late\n", false},
        {"empty line", "DISCID=1\n\nDTITLE=A\nDYEAR=\nDGENRE=\n" + tail, false},
        {"EXTD before any track", "DISCID=1\nDTITLE=A\nEXTD=x\n" + tail, false},
        {"EXTT without EXTD", "DISCID=1\nDTITLE=A\nDYEAR=\nDGENRE=\n" + tail + "EXTT0=x\n", false},
        {"EXTD without =", "DISCID=1\nDTITLE=A\nDYEAR=\nDGENRE=\n" + tail + "EXTD\n", false},
        {"play order anywhere",
         "PLAYORDER=1,2\nDISCID=1\nDTITLE=A\nDYEAR=\nDGENRE=\n" + tail + "PLAYORDER=\n", true},
    };
    for (const Case& c : cases) {
        XmcdEntry e(Entry(c.body));
        EXPECT_EQ(e.Parse(), c.ok) << c.name;
    }
}

TEST(XmcdEntryTest, ContinuedTitleAndTitleWithoutSlash) {
    XmcdEntry e(
        Entry("DISCID=1\nDTITLE=Just One\nDTITLE= Text\nDYEAR=\nDGENRE=\nTTITLE0=On\nTTITLE0=e\n"
              "TTITLE1=Two\nTTITLE2=Three\n"));
    ASSERT_TRUE(e.Parse());
    EXPECT_EQ(e.TrackTitle(0), "One");
    EXPECT_EQ(e.Artist(), "Just One Text");
    EXPECT_EQ(e.DiscTitle(), "Just One Text");
    EXPECT_EQ(e.Year(), 0);
}

TEST(XmcdEntryTest, ElevenDiscIdsKeepTheFirstTen) {
    XmcdEntry e(
        Entry("DISCID=1,2,3,4,5,6\nDISCID=7,8,9,a,b\nDTITLE=A\nDYEAR=\nDGENRE=\n"
              "TTITLE0=One\nTTITLE1=Two\nTTITLE2=Three\n"));
    ASSERT_TRUE(e.Parse());
    ASSERT_EQ(e.DiscIds().size(), 10u);
    EXPECT_EQ(e.DiscIds()[9], 0xau);
}

TEST(XmcdEntryTest, HeaderRules) {
    // A lone "#" ends the offsets; length and revision follow on their own lines.
    std::string good =
        "# Track frame offsets:\n# 150\n#\n# Disc length: 10 seconds\n# Revision: 1\n"
        "DISCID=1\nDTITLE=A\nDYEAR=\nDGENRE=\nTTITLE0=x\n";
    EXPECT_TRUE(XmcdEntry(good).Parse());
    // The offset line's end may carry the length directly.
    EXPECT_TRUE(
        XmcdEntry("# Track frame offsets:\n# 150\n# Disc length: 10 seconds\n# Revision: 1\n"
                  "DISCID=1\nDTITLE=A\nDYEAR=\nDGENRE=\nTTITLE0=x\n")
            .Parse());
    const char* bad[] = {
        // no revision
        "# Track frame offsets:\n# 150\n#\n# Disc length: 10 "
        "seconds\nDISCID=1\nDTITLE=A\nTTITLE0=x\n",
        // length without a number
        "# Track frame offsets:\n# 150\n#\n# Disc length: none\n# Revision: 1\nDISCID=1\n",
        // last track starts past the disc's end
        "# Track frame offsets:\n# 150\n# 900\n#\n# Disc length: 10 seconds\n# Revision: 1\n"
        "DISCID=1\nDTITLE=A\nDYEAR=\nDGENRE=\nTTITLE0=x\nTTITLE1=y\n",
        // no header at all
        "DISCID=1\nDTITLE=A\n",
        "",
    };
    for (const char* text : bad) EXPECT_FALSE(XmcdEntry(text).Parse()) << text;
}

TEST(XmcdEntryTest, ALongLineEndsTheText) {
    // An 81-character line ends the reading: the tracks after it lack titles.
    std::string body = "DISCID=1\nDTITLE=A\nDYEAR=\nDGENRE=\nTTITLE0=" + std::string(73, 'x') +
                       "\nTTITLE1=Two\nTTITLE2=Three\n";
    XmcdEntry e(Entry(body));
    EXPECT_FALSE(e.Parse());
    EXPECT_EQ(e.TrackTitle(0), "");
    // 80 characters still fit.
    body = "DISCID=1\nDTITLE=A\nDYEAR=\nDGENRE=\nTTITLE0=" + std::string(72, 'x') +
           "\nTTITLE1=Two\nTTITLE2=Three\n";
    EXPECT_TRUE(XmcdEntry(Entry(body)).Parse());
}

TEST(XmcdEntryTest, ManyOffsetsAreBounded) {
    std::string text = "# Track frame offsets:\n";
    for (int i = 0; i < 150; ++i) text += "# " + std::to_string(150 + i * 100) + "\n";
    text += "#\n# Disc length: 9999 seconds\n# Revision: 1\nDISCID=1\n";
    EXPECT_FALSE(XmcdEntry(text).Parse());
}

}  // namespace
}  // namespace vorn

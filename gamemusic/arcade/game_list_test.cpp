// SPDX-License-Identifier: MIT
#include "gamemusic/arcade/game_list.h"

#include <gtest/gtest.h>

#include "tests/kit/hoot_builder.h"

namespace vorn {
namespace {

TEST(GameListNumber, PrefixChoosesTheBase) {
    struct Case {
        const char* text;
        uint32_t want;
    } cases[] = {
        {"0x200000", 2097152},
        {"2097152", 2097152},
        {"010000000", 2097152},
        {"0X1f", 31},
        {"0x1f", 31},
        {" 42 ", 42},
        {"0", 0},
        {"", 0},
        {"0x", 0},
        {"09", 0},
        {"12abc", 0},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"0x100000000", 0},
        {"-1", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseGameListNumber(c.text), c.want) << c.text;
}

kit::HootGame Game(const std::string& name, const std::string& archive) {
    kit::HootGame g;
    g.name = name;
    g.archive = archive;
    g.roms = {
        {"code", "0", "prog.bin"}, {"adpcm", "0x200000", "v1.bin"}, {"pcm", "010000000", "v2.bin"}};
    g.titles = {{"Opening", "0x1f"}, {"Stage 1", "32"}};
    return g;
}

TEST(GameList, ReadsGamesRomsAndTitles) {
    kit::HootGame other = Game("Puzzle", "puz");
    other.maker = "capcom";
    other.driver = "cps2";
    const std::string xml = kit::BuildHootList({Game("Fighter <2>", "fight"), other});
    std::vector<GameListGame> games;
    ASSERT_TRUE(ParseGameList(xml, &games));
    ASSERT_EQ(games.size(), 2u);
    const GameListGame& g = games[0];
    EXPECT_EQ(g.name, "Fighter <2>");
    EXPECT_EQ(g.maker, "neogeo");
    EXPECT_EQ(g.driver, "generic");
    EXPECT_EQ(g.archive, "fight");
    ASSERT_EQ(g.roms.size(), 3u);
    EXPECT_EQ(g.roms[0].type, "code");
    EXPECT_EQ(g.roms[0].member, "prog.bin");
    EXPECT_EQ(g.roms[1].offset, 2097152u);
    EXPECT_EQ(g.roms[2].offset, 2097152u);
    ASSERT_EQ(g.titles.size(), 2u);
    EXPECT_EQ(g.titles[0].title, "Opening");
    EXPECT_EQ(g.titles[0].code, 31u);
    EXPECT_EQ(g.titles[1].code, 32u);
    EXPECT_EQ(games[1].maker, "capcom");
}

TEST(GameList, KeepDecidesAndMissingAttributesAreEmpty) {
    const std::string xml =
        "<gamelist><game><name>A</name><romlist archive=\"a\"><rom>x.bin</rom></romlist>"
        "<titlelist><title>t</title></titlelist></game>"
        "<game><name>B</name><romlist archive=\"b\"/></game><other/></gamelist>";
    std::vector<GameListGame> games;
    ASSERT_TRUE(ParseGameList(xml, &games, [](const GameListGame& g) { return g.archive == "a"; }));
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].maker, "");
    EXPECT_EQ(games[0].driver, "");
    ASSERT_EQ(games[0].roms.size(), 1u);
    EXPECT_EQ(games[0].roms[0].type, "");
    EXPECT_EQ(games[0].roms[0].offset, 0u);
    ASSERT_EQ(games[0].titles.size(), 1u);
    EXPECT_EQ(games[0].titles[0].code, 0u);
}

TEST(GameList, ShiftJisListsAreConverted) {
    // "音楽" in CP932, declared and undeclared.
    const std::string sjis = "\x89\xb9\x8a\x79";
    for (const std::string& enc : {std::string("Shift_JIS"), std::string()}) {
        kit::HootGame g = Game(sjis, "a");
        g.titles = {{sjis, "1"}};
        std::vector<GameListGame> games;
        ASSERT_TRUE(ParseGameList(kit::BuildHootList({g}, enc), &games)) << enc;
        ASSERT_EQ(games.size(), 1u);
        EXPECT_EQ(games[0].name, "\xe9\x9f\xb3\xe6\xa5\xbd") << enc;
        EXPECT_EQ(games[0].titles[0].title, "\xe9\x9f\xb3\xe6\xa5\xbd");
    }
}

TEST(GameList, BrokenDocumentsFailAndOtherRootsAreEmpty) {
    std::vector<GameListGame> games;
    for (const char* bad : {"", "<gamelist><game>", "not xml at all", "<?xml version=\"1.0\"?>"})
        EXPECT_FALSE(ParseGameList(bad, &games)) << bad;
    EXPECT_TRUE(ParseGameList("<songs><game><name>x</name></game></songs>", &games));
    EXPECT_TRUE(games.empty());
    EXPECT_TRUE(ParseGameList("<gamelist/>", &games));
    EXPECT_TRUE(games.empty());
}

TEST(GameList, AHugeListIsCutAtTheLimit) {
    std::string xml = "<gamelist>";
    for (size_t i = 0; i < kMaxGameListGames + 5; ++i) xml += "<game><name>g</name></game>";
    xml += "</gamelist>";
    std::vector<GameListGame> games;
    ASSERT_TRUE(ParseGameList(xml, &games));
    EXPECT_EQ(games.size(), kMaxGameListGames);
}

// A list must stay what a user can browse: titles per game are cut, and a
// list file past its size is refused before a document tree is built (a
// 67 MB list of 20 games of 100,000 titles took 532 MB and 9 s).
TEST(GameList, TitlesAndListSizeStayBrowsable) {
    std::vector<kit::HootGame> many(20, Game("Long", "a"));
    for (kit::HootGame& g : many) {
        g.titles.clear();
        for (int i = 0; i < 5000; ++i) g.titles.push_back({"t", std::to_string(i)});
    }
    std::vector<GameListGame> games;
    ASSERT_TRUE(ParseGameList(kit::BuildHootList(many), &games));
    ASSERT_EQ(games.size(), 20u);
    for (const GameListGame& g : games) EXPECT_EQ(g.titles.size(), 1024u);

    std::string huge = "<gamelist>";
    const std::string game =
        "<game><name>g</name><titlelist><title code=\"1\">t</title></titlelist></game>";
    while (huge.size() <= kMaxGameListBytes) huge += game;
    huge += "</gamelist>";
    EXPECT_EQ(kMaxGameListBytes, 16u << 20);
    EXPECT_FALSE(ParseGameList(huge, &games));
    EXPECT_TRUE(games.empty());
}

}  // namespace
}  // namespace vorn

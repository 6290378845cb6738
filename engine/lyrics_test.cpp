// SPDX-License-Identifier: MIT
#include "engine/lyrics.h"

#include <gtest/gtest.h>

#include "tests/kit/folder_tree.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

class LyricsTest : public ::testing::Test {
protected:
    std::string Root() const { return m_home.path(); }
    kit::TempHome m_home;
    Lyrics m_lyrics;
};

// Which file wins for the song "music/a.mp3", by what exists where.
TEST_F(LyricsTest, LookupOrder) {
    struct Case {
        const char* what;
        std::vector<kit::TreeItem> files;
        bool folderSet;
        const char* expectedPath;  // relative to the root
        const char* expectedText;  // null: none
    } cases[] = {
        {"the .txt beside the song first",
         {{"music/a.txt", "beside txt"}, {"music/a.lyrics", "beside lyrics"}, {"lyr/a.txt", "f"}},
         true,
         "music/a.txt",
         "beside txt"},
        {"a.lyrics beside the song beats a.txt in the folder",
         {{"music/a.lyrics", "beside lyrics"}, {"lyr/a.txt", "folder txt"}},
         true,
         "music/a.lyrics",
         "beside lyrics"},
        {"the folder's .txt before its .lyrics",
         {{"lyr/a.txt", "folder txt"}, {"lyr/a.lyrics", "folder lyrics"}},
         true,
         "lyr/a.txt",
         "folder txt"},
        {"the folder's .lyrics",
         {{"lyr/a.lyrics", "folder lyrics"}},
         true,
         "lyr/a.lyrics",
         "folder lyrics"},
        {"an empty folder setting searches no folder",
         {{"lyr/a.txt", "folder txt"}},
         false,
         "music/a.lyrics",
         nullptr},
        {"nothing: the last name tried",
         {{"music/b.txt", "other song"}},
         true,
         "lyr/a.lyrics",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::TempHome home;
        std::vector<kit::TreeItem> items = c.files;
        items.emplace_back("music/a.mp3", "x");
        items.emplace_back("lyr/");
        ASSERT_TRUE(kit::MakeTree(home.path(), items));
        Lyrics lyrics;
        lyrics.SetFolder(c.folderSet ? home.path() + "lyr" : "");
        int before = lyrics.ChangeCount();
        lyrics.LoadForSong(home.path() + "music/a.mp3");
        EXPECT_EQ(lyrics.ChangeCount(), before + 1);
        EXPECT_EQ(lyrics.GetFilePath(), home.path() + c.expectedPath);
        auto text = lyrics.CopyText();
        if (c.expectedText) {
            ASSERT_TRUE(text);
            EXPECT_EQ(*text, c.expectedText);
        } else {
            EXPECT_FALSE(text);
        }
    }
}

TEST_F(LyricsTest, FolderKeepsASlashAndTheTimingFileComesAlong) {
    m_lyrics.SetFolder(Root() + "lyr");
    EXPECT_EQ(m_lyrics.Folder(), Root() + "lyr/");
    m_lyrics.SetFolder(Root() + "lyr/");
    EXPECT_EQ(m_lyrics.Folder(), Root() + "lyr/");
    m_lyrics.SetFolder(std::string(300, 'x'));
    EXPECT_EQ(m_lyrics.Folder(), std::string(254, 'x') + "/");
    m_lyrics.SetFolder("");
    EXPECT_EQ(m_lyrics.Folder(), "");

    ASSERT_TRUE(kit::MakeTree(
        Root(),
        {{"s.ogg", "x"}, {"s.txt", "one\r\ntwo\n"}, {"s.txt.pos", "0:01.000 0\n0:05.000 1\n"}}));
    m_lyrics.LoadForSong(Root() + "s.ogg");
    EXPECT_EQ(m_lyrics.CopyText().value_or(""), "one\r\ntwo\n");
    EXPECT_EQ(m_lyrics.CopyTiming().value_or(""), "0:01.000 0\n0:05.000 1\n");
    // The next song without lyrics leaves nothing of the previous one.
    m_lyrics.LoadForSong(Root() + "none.ogg");
    EXPECT_FALSE(m_lyrics.CopyText());
    EXPECT_FALSE(m_lyrics.CopyTiming());
}

TEST_F(LyricsTest, LegacyTextBecomesUtf8AndBadBytesDoNotStopIt) {
    // "歌" in CP932, then a byte that is no character, then plain text.
    ASSERT_TRUE(kit::MakeTree(Root(), {{"j.mp3", "x"},
                                       {"j.txt", std::string("\x89\xCC\n\xFF"
                                                             "ok\n")}}));
    m_lyrics.LoadForSong(Root() + "j.mp3");
    auto text = m_lyrics.CopyText();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->substr(0, 4), "\xE6\xAD\x8C\n");
    EXPECT_NE(text->find("ok\n"), std::string::npos);
}

TEST_F(LyricsTest, HugeFilesAreRefusedAndUrlsGetNoLyrics) {
    ASSERT_TRUE(kit::MakeTree(Root(), {{"big.mp3", "x"},
                                       {"big.txt", std::string(10 << 20, 'a')},
                                       {"big.lyrics", "never reached"}}));
    m_lyrics.LoadForSong(Root() + "big.mp3");
    EXPECT_FALSE(m_lyrics.CopyText());
    EXPECT_EQ(m_lyrics.GetFilePath(), Root() + "big.txt");

    int before = m_lyrics.ChangeCount();
    m_lyrics.LoadForSong("http://127.0.0.1:1/radio.mp3");
    EXPECT_FALSE(m_lyrics.CopyText());
    EXPECT_EQ(m_lyrics.ChangeCount(), before + 1);
}

TEST_F(LyricsTest, ArchiveMembersFindTheirLyricsInTheArchive) {
    ASSERT_TRUE(kit::WriteZip(Root() + "album.zip",
                              {{"cd/t1.mp3", "x"}, {"cd/t1.lyrics", "zipped words", true}}));
    m_lyrics.LoadForSong(Root() + "album.zip>cd/t1.mp3");
    EXPECT_EQ(m_lyrics.CopyText().value_or(""), "zipped words");
    EXPECT_EQ(m_lyrics.GetFilePath(), Root() + "album.zip>cd/t1.lyrics");
}

// The lyrics folder is searched by the song's own name: ':' and '\\' belong to
// a local name, while inside an archive member '\\' separates folders.
TEST_F(LyricsTest, TheFolderIsSearchedByTheWholeFileName) {
    struct Case {
        const char* song;    // relative to the root
        const char* lyrics;  // in the folder
    } cases[] = {
        {"music/Live: Encore.mp3", "Live: Encore.txt"},
        {"music/Back\\Slash.mp3", "Back\\Slash.txt"},
        {"album.zip>cd\\Track: 2.mp3", "Track: 2.txt"},
    };
    ASSERT_TRUE(kit::MakeTree(Root(), {{"music/Live: Encore.mp3", "x"},
                                       {"music/Back\\Slash.mp3", "x"},
                                       {"lyr/ Encore.txt", "wrong"},
                                       {"lyr/Slash.txt", "wrong"}}));
    ASSERT_TRUE(kit::WriteZip(Root() + "album.zip", {{"cd\\Track: 2.mp3", "x"}}));
    m_lyrics.SetFolder(Root() + "lyr");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.song);
        ASSERT_TRUE(kit::MakeTree(Root(), {{std::string("lyr/") + c.lyrics, c.lyrics}}));
        m_lyrics.LoadForSong(Root() + c.song);
        EXPECT_EQ(m_lyrics.GetFilePath(), Root() + "lyr/" + c.lyrics);
        EXPECT_EQ(m_lyrics.CopyText().value_or(""), c.lyrics);
    }
}

}  // namespace
}  // namespace vorn

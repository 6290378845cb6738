// SPDX-License-Identifier: MIT
// Local files and archive members through VFile.
#include "engine/io/vfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "engine/io/key_value_file.h"
#include "engine/io/utils.h"
#include "engine/io/whole_file.h"
#include "platform/files.h"
#include "tests/kit/fifo.h"
#include "tests/kit/rar_builder.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/vfile_bytes.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

using kit::Pattern;

std::string ReadAll(VFile* f) { return kit::ReadAll(f, 777); }

// A private program folder and $TMPDIR, so temporary files can be counted.
class VFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = getenv("TMPDIR");
        m_oldTmp = old ? old : "";
        m_tmp = home.file("tmp");
        ASSERT_TRUE(MakeFolders(m_tmp));
        setenv("TMPDIR", m_tmp.c_str(), 1);
    }
    void TearDown() override {
        if (m_oldTmp.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", m_oldTmp.c_str(), 1);
        }
    }
    size_t TempFiles() const {
        auto list = ListDirectory(m_tmp);
        return list ? list->size() : 0;
    }

    kit::TempHome home;
    std::string m_tmp;
    std::string m_oldTmp;
};

TEST_F(VFileTest, LocalFileReadsSeeksAndSizes) {
    const std::string data = Pattern(1000, 1);
    ASSERT_TRUE(kit::WriteBytes(home.file("a.bin"), data));
    int counted = 0, z1, z2;
    TakeFileCounters(&counted, &z1, &z2);

    VFilePtr f(VFile::Open(home.file("a.bin")));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind(), VFileKind::LocalFile);
    EXPECT_TRUE(VFile::IsOpen(f.get()));
    EXPECT_EQ(VFile::Size(f.get()), 1000);
    EXPECT_EQ(VFile::Buffered(f.get()), -1);
    char buf[200];
    ASSERT_EQ(VFile::Read(f.get(), buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(0, 10));
    EXPECT_EQ(VFile::Tell(f.get()), 10);
    EXPECT_EQ(VFile::Read(f.get(), nullptr, 90), 90);  // skip
    EXPECT_EQ(VFile::Tell(f.get()), 100);
    EXPECT_EQ(VFile::Seek(f.get(), -128, 2), 872);
    ASSERT_EQ(VFile::Read(f.get(), buf, 200), 128);
    EXPECT_EQ(std::string(buf, 128), data.substr(872));
    EXPECT_EQ(VFile::Read(f.get(), buf, 10), 0);  // the end of a plain file
    EXPECT_EQ(VFile::ReadAvailable(f.get(), buf, 10), -1);
    // Past the end: allowed, and reads answer as at the end.
    EXPECT_EQ(VFile::Seek(f.get(), 5000, 0), 5000);
    EXPECT_EQ(VFile::Read(f.get(), buf, 10), 0);
    EXPECT_EQ(VFile::Seek(f.get(), -10, 0), -1);  // a failed seek does not move
    EXPECT_EQ(VFile::Tell(f.get()), 5000);
    VFile* raw = f.release();
    EXPECT_EQ(VFile::SeekAbsolute(&raw, 0), 1);  // position 0 is a success too
    EXPECT_EQ(VFile::Read(raw, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), data.substr(0, 4));
    VFile::Close(raw);

    TakeFileCounters(&counted, &z1, &z2);
    EXPECT_EQ(counted, 10 + 200 + 10 + 10 + 10 + 4);

    EXPECT_EQ(VFile::Open(home.file("missing.bin")), nullptr);
    EXPECT_EQ(VFile::Open(m_tmp), nullptr);  // a folder is no file
    VFile::Close(nullptr);
    EXPECT_FALSE(VFile::IsOpen(nullptr));
}

TEST_F(VFileTest, StoredZipMemberIsReadInPlace) {
    const std::string member = Pattern(3000, 2);
    // An earlier entry whose name has the member's name as prefix must not match.
    ASSERT_TRUE(kit::WriteZip(home.file("a.zip"), {{"dir/x.mp3.bak", Pattern(500, 3)},
                                                   {"dir/x.mp3", member},
                                                   {"z.txt", Pattern(64, 4), true}}));
    ASSERT_TRUE(kit::WriteZip(home.file("b.zip.mp3"), {{"x.mp3", member}}));
    for (std::string path : {home.file("a.zip>DIR\\X.mp3"), home.file("b.zip.mp3>x.mp3")}) {
        SCOPED_TRACE(path);
        VFilePtr f(VFile::Open(path));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->kind(), VFileKind::LocalFile);
        EXPECT_EQ(VFile::Size(f.get()), 3000);
        EXPECT_EQ(VFile::Tell(f.get()), 0);
        EXPECT_EQ(TempFiles(), 0u);
        EXPECT_EQ(ReadAll(f.get()), member);
        char buf[256];
        EXPECT_EQ(VFile::Read(f.get(), buf, 10), -1);  // past the member's end
        EXPECT_EQ(VFile::Seek(f.get(), -128, 2), 3000 - 128);
        ASSERT_EQ(VFile::Read(f.get(), buf, 256), 128);
        EXPECT_EQ(std::string(buf, 128), member.substr(3000 - 128));
        EXPECT_EQ(VFile::Seek(f.get(), 100, 2), 3100);
        EXPECT_EQ(VFile::Read(f.get(), buf, 10), -1);
        EXPECT_EQ(VFile::Seek(f.get(), 10, 0), 10);
        EXPECT_EQ(VFile::Seek(f.get(), 5, 1), 15);
        ASSERT_EQ(VFile::Read(f.get(), buf, 5), 5);
        EXPECT_EQ(std::string(buf, 5), member.substr(15, 5));
    }
}

TEST_F(VFileTest, DeflatedZipMemberLivesInATemporaryFileUntilClose) {
    const std::string member = std::string(5000, 'a') + Pattern(2000, 5);
    ASSERT_TRUE(
        kit::WriteZip(home.file("a.zip"), {{"first.bin", "xx"}, {"Song.MOD", member, true}}));
    VFile* f = VFile::Open(home.file("a.zip>song.mod"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind(), VFileKind::ExtractedMember);
    // The temporary file has no name: nothing is left to remove after a kill.
    EXPECT_EQ(TempFiles(), 0u);
    EXPECT_TRUE(f->name().empty());
    EXPECT_EQ(VFile::Size(f), 7000);
    EXPECT_EQ(ReadAll(f), member);
    VFile::Close(f);
    EXPECT_EQ(TempFiles(), 0u);
}

// A member is named without regard to case or to '\' for '/'; where the
// archive holds both spellings, the exact one is served.
TEST_F(VFileTest, ZipMemberNamesMatchExactlyFirstThenWithoutCase) {
    ASSERT_TRUE(kit::WriteZip(home.file("a.zip"), {{"Dir/Song.mod", "upper", true},
                                                   {"dir/song.mod", "lower", true},
                                                   {"Only.Bin", "only", true}}));
    const struct {
        const char* member;
        const char* data;
    } cases[] = {{"Dir/Song.mod", "upper"},
                 {"dir/song.mod", "lower"},
                 {"DIR\\SONG.MOD", "upper"},
                 {"only.bin", "only"}};
    for (const auto& c : cases) {
        VFile* f = VFile::Open(home.file("a.zip>") + c.member);
        ASSERT_NE(f, nullptr) << c.member;
        EXPECT_EQ(ReadAll(f), c.data) << c.member;
        VFile::Close(f);
    }
}

// Members the in-place search must not serve go through the zip reader and still
// read as exactly their own bytes.
TEST_F(VFileTest, ZipMembersThatCannotBeServedInPlace) {
    const std::string member = Pattern(700, 6);
    struct Case {
        const char* what;
        std::string prefix;
        std::string data;
        VFileKind kind;
    };
    const std::vector<Case> cases = {
        {"empty stored member", "", "", VFileKind::ExtractedMember},
        {"prefix of 8 bytes", std::string(8, 'p'), member, VFileKind::LocalFile},
        {"prefix of 1020 bytes", std::string(1020, 'p'), member, VFileKind::LocalFile},
        {"prefix of 6 bytes", std::string(6, 'p'), member, VFileKind::ExtractedMember},
        {"prefix of 1024 bytes", std::string(1024, 'p'), member, VFileKind::ExtractedMember},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string zip = home.file("c.zip");
        ASSERT_TRUE(
            kit::WriteZip(zip, {{"m.bin", c.data}, {"after.bin", Pattern(300, 7)}}, c.prefix));
        VFile* f = VFile::Open(zip + ">m.bin");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->kind(), c.kind);
        EXPECT_EQ(VFile::Size(f), static_cast<int64_t>(c.data.size()));
        EXPECT_EQ(ReadAll(f), c.data);
        VFile::Close(f);
        EXPECT_EQ(TempFiles(), 0u);
    }

    // A stored member announced through a data descriptor has zero sizes in
    // its local header; it must not be served as the whole archive.
    ASSERT_TRUE(kit::WriteBytes(home.file("dd.zip"),
                                kit::BuildStoredZipWithDataDescriptor("m.bin", member)));
    VFilePtr f(VFile::Open(home.file("dd.zip>m.bin")));
    ASSERT_TRUE(f);
    EXPECT_EQ(VFile::Size(f.get()), 700);
    EXPECT_EQ(ReadAll(f.get()), member);
}

TEST_F(VFileTest, BadArchivesAndPathsFailCleanly) {
    const std::string member = Pattern(4000, 8);
    ASSERT_TRUE(kit::WriteZip(home.file("good.zip"), {{"s.bin", member}, {"d.bin", member, true}}));
    const std::string good = *ReadWholeFile(home.file("good.zip"));
    // Damaged copies: cut short, and with the deflated data overwritten.
    ASSERT_TRUE(kit::WriteBytes(home.file("cut.zip"), good.substr(0, good.size() / 2)));
    std::string corrupt = good;
    size_t deflated = corrupt.find("d.bin") + 5 + 10;
    for (size_t i = deflated; i < deflated + 40 && i < corrupt.size(); ++i)
        corrupt[i] = static_cast<char>(0x55);
    ASSERT_TRUE(kit::WriteBytes(home.file("corrupt.zip"), corrupt));
    ASSERT_TRUE(kit::WriteBytes(home.file("noise.zip"), Pattern(5000, 9)));
    ASSERT_TRUE(kit::WriteBytes(home.file("empty.zip"), ""));
    ASSERT_TRUE(kit::WriteBytes(home.file("noise.rar"), "Rar!\x1a\x07" + Pattern(300, 10)));
    ASSERT_TRUE(kit::WriteBytes(home.file("a.tar"), good));

    for (std::string path :
         {std::string(">s.bin"), home.file("good.zip>"), home.file("good.zip>absent.bin"),
          home.file("cut.zip>d.bin"), home.file("corrupt.zip>d.bin"), home.file("noise.zip>s.bin"),
          home.file("empty.zip>s.bin"), home.file("missing.zip>s.bin"),
          home.file("noise.rar>s.bin"), home.file("a.tar>s.bin"), home.file("good.zip>s.bin>x")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(VFile::Open(path), nullptr);
        EXPECT_EQ(TempFiles(), 0u);
    }
    // The stored member lies in the first half, so the cut archive still serves it.
    VFilePtr f(VFile::Open(home.file("cut.zip>s.bin")));
    ASSERT_TRUE(f);
    EXPECT_EQ(ReadAll(f.get()), member);
}

TEST_F(VFileTest, PipesAndFoldersAreRefusedWithoutWaiting) {
    // No writer ever opens these pipes: an open that waits for one hangs.
    for (const char* name : {"song.mp3", "pack.zip", "pack.rar"})
        ASSERT_TRUE(kit::MakeFifo(home.file(name))) << name;
    ASSERT_TRUE(MakeFolders(home.file("folder.mp3")));
    for (const std::string& path : {home.file("song.mp3"), home.file("pack.zip>s.bin"),
                                    home.file("pack.rar>s.bin"), home.file("folder.mp3")}) {
        SCOPED_TRACE(path);
        VFile* f = nullptr;
        const std::string fifo = path.substr(0, path.find('>'));
        EXPECT_TRUE(kit::ReturnsWithoutAWriter(fifo, [&] { f = VFile::Open(path); }));
        EXPECT_EQ(f, nullptr);
        VFile::Close(f);
        EXPECT_EQ(OpenRegularFile(path), -1);
    }
    EXPECT_FALSE(IsRegularFile(home.file("song.mp3")));
    // A regular file still opens, and reads block as usual (no O_NONBLOCK left).
    ASSERT_TRUE(kit::WriteBytes(home.file("plain.mp3"), "abc"));
    VFilePtr plain(VFile::Open(home.file("plain.mp3")));
    ASSERT_TRUE(plain);
    EXPECT_EQ(ReadAll(plain.get()), "abc");
    EXPECT_TRUE(IsRegularFile(home.file("plain.mp3")));
    int fd = OpenRegularFile(home.file("plain.mp3"));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
}

TEST_F(VFileTest, RarMembersAreExtracted) {
    const std::string a = Pattern(2500, 11), b = "title=x\r\n";
    ASSERT_TRUE(kit::WriteStoredRar(home.file("s.rar"),
                                    {{"a.spc", a}, {"dir/b.txt", b}, {"empty.bin", ""}}));
    VFile* f = VFile::Open(home.file("s.rar>DIR/B.TXT"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind(), VFileKind::ExtractedMember);
    EXPECT_EQ(TempFiles(), 0u);  // its temporary file has no name
    EXPECT_EQ(ReadAll(f), b);
    VFile::Close(f);
    EXPECT_EQ(TempFiles(), 0u);

    VFilePtr g(VFile::Open(home.file("s.rar>a.spc")));
    ASSERT_TRUE(g);
    EXPECT_EQ(VFile::Size(g.get()), 2500);
    EXPECT_EQ(ReadAll(g.get()), a);
    g.reset();
    VFilePtr e(VFile::Open(home.file("s.rar>empty.bin")));
    ASSERT_TRUE(e);
    EXPECT_EQ(VFile::Size(e.get()), 0);
    e.reset();

    // A flipped header byte fails the header's CRC check; a cut archive ends early.
    std::string rar = kit::BuildStoredRar({{"a.spc", a}});
    std::string flipped = rar;
    flipped[rar.find("a.spc") - 5] ^= 0x01;  // the packing method
    ASSERT_TRUE(kit::WriteBytes(home.file("flip.rar"), flipped));
    ASSERT_TRUE(kit::WriteBytes(home.file("cut.rar"), rar.substr(0, rar.size() / 2)));
    for (std::string path :
         {home.file("flip.rar>a.spc"), home.file("cut.rar>a.spc"), home.file("s.rar>none")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(VFile::Open(path), nullptr);
        EXPECT_EQ(TempFiles(), 0u);
    }
}

// Stored members must match the CRC their headers give, zip and RAR alike, at
// every size: a damaged one is refused when it is opened (not at its last
// read, which would play all but its end as if it were whole). Intact members
// read whole in any order; a refused one leaves no temporary file.
TEST_F(VFileTest, StoredMembersThatDoNotMatchTheirCrcAreRefused) {
    struct Case {
        const char* name;
        bool rar;
        size_t size;
        bool damaged;
    };
    constexpr size_t kShort = 3000, kLong = (1u << 20) + 4099;
    const Case cases[] = {
        {"zip short", false, kShort, false}, {"zip short damaged", false, kShort, true},
        {"zip long", false, kLong, false},   {"zip long damaged", false, kLong, true},
        {"rar short", true, kShort, false},  {"rar short damaged", true, kShort, true},
        {"rar long", true, kLong, false},    {"rar long damaged", true, kLong, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string member = Pattern(c.size, 21);
        std::string archive;
        if (c.rar) {
            archive = kit::BuildStoredRar({{"first.txt", "x"}, {"song.spc", member}});
        } else {
            ASSERT_TRUE(
                kit::WriteZip(home.file("build.zip"), {{"first.txt", "x"}, {"song.spc", member}}));
            archive = ReadAll(VFilePtr(VFile::Open(home.file("build.zip"))).get());
        }
        const size_t at = archive.find(member);
        ASSERT_NE(at, std::string::npos);
        if (c.damaged) archive[at + c.size / 2] ^= 0x55;
        const std::string path = home.file(c.rar ? "t.rar" : "t.zip");
        ASSERT_TRUE(kit::WriteBytes(path, archive));

        VFilePtr f(VFile::Open(path + ">song.spc"));
        if (c.damaged) {
            EXPECT_FALSE(f);
            EXPECT_EQ(TempFiles(), 0u);
            continue;
        }
        ASSERT_TRUE(f);
        char tail[128];
        ASSERT_EQ(VFile::Seek(f.get(), -128, 2), int64_t(c.size) - 128);
        ASSERT_EQ(VFile::Read(f.get(), tail, 128), 128);
        EXPECT_EQ(std::string(tail, 128), member.substr(c.size - 128));
        ASSERT_EQ(VFile::Seek(f.get(), 0, 0), 0);
        EXPECT_EQ(ReadAll(f.get()), member);
    }
}

// A stored member whose local header alone gives a wrong CRC (the data and
// the central directory agree) is refused at every size: the zip reader
// refuses such a member, and so does the in-place reader, short or long.
TEST_F(VFileTest, AMemberWhoseLocalHeaderCrcAloneIsWrongIsRefusedAtEverySize) {
    for (const size_t size : {size_t{1} << 20, (size_t{1} << 20) + 1}) {
        for (const bool damaged : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (damaged ? " damaged" : " intact"));
            const std::string member = Pattern(size, 23);
            ASSERT_TRUE(
                kit::WriteZip(home.file("build.zip"), {{"first.txt", "x"}, {"song.spc", member}}));
            std::string archive = ReadAll(VFilePtr(VFile::Open(home.file("build.zip"))).get());
            const size_t header = archive.find(std::string("PK\x03\x04", 4), 1);
            ASSERT_NE(header, std::string::npos);
            ASSERT_EQ(archive.compare(header + 30, 8, "song.spc"), 0);
            if (damaged) archive[header + 14] ^= 0x01;
            ASSERT_TRUE(kit::WriteBytes(home.file("t.zip"), archive));
            VFilePtr f(VFile::Open(home.file("t.zip>song.spc")));
            EXPECT_EQ(TempFiles(), 0u);
            if (damaged) {
                EXPECT_FALSE(f);
                continue;
            }
            ASSERT_TRUE(f);
            EXPECT_EQ(ReadAll(f.get()), member);
        }
    }
}

// A member's size limit applies before anything is extracted (from the size
// it declares) and while it is extracted (a declaration can lie); a refused
// member leaves no temporary file.
TEST_F(VFileTest, MembersBeyondTheirLimitAreRefusedBeforeExtraction) {
    const std::string big = Pattern(3000, 12);
    ASSERT_TRUE(kit::WriteZip(home.file("a.zip"), {{"big.mod", big, true}}));
    ASSERT_TRUE(kit::WriteStoredRar(home.file("a.rar"), {{"big.mod", big}}));
    ASSERT_TRUE(kit::WriteZipDeclaring(home.file("lies.zip"), "big.mod", big, 1000));
    struct Case {
        const char* path;
        uint64_t limit;
        bool opens;
    } cases[] = {
        {"a.zip>big.mod", 3000, true},     {"a.zip>big.mod", 2999, false},
        {"a.rar>big.mod", 3000, true},     {"a.rar>big.mod", 2999, false},
        {"lies.zip>big.mod", 5000, false},  // inflates past the 1000 bytes it declares
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " within " + std::to_string(c.limit));
        VFilePtr f(VFile::Open(home.file(c.path), c.limit));
        EXPECT_EQ(f != nullptr, c.opens);
        if (f) {
            EXPECT_EQ(ReadAll(f.get()), big);
        }
        f.reset();
        EXPECT_EQ(TempFiles(), 0u);
        std::vector<uint8_t> bytes;
        EXPECT_EQ(ReadWholeVFile(home.file(c.path), 1, c.limit, &bytes), c.opens);
        EXPECT_EQ(TempFiles(), 0u);
    }
    // Without a limit of the reader's, 256 MB: a small zip of a 300 MB member
    // is refused at once.
    ASSERT_TRUE(kit::WriteZipOfZeros(home.file("bomb.zip"), "bomb.wav", 300u << 20));
    EXPECT_EQ(VFile::Open(home.file("bomb.zip>bomb.wav")), nullptr);
    EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(VFileTest, ExtractedMembersLeaveNoNameBesideTheUsersFiles) {
    const std::string member = std::string(5000, 'a') + Pattern(2000, 5);
    ASSERT_TRUE(kit::WriteZip(home.file("a.zip"), {{"song.mod", member, true}}));
    // The user's own files of names like temporaries, an hour old.
    const std::vector<std::string> mine = {"vorn-member.Ab12Cd", "vorn-member.notes1",
                                           "other.Ab12Cd"};
    for (const std::string& name : mine) {
        const std::string path = m_tmp + "/" + name;
        ASSERT_TRUE(kit::WriteBytes(path, "mine"));
        const struct timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    VFilePtr open(VFile::Open(home.file("a.zip>song.mod")));
    ASSERT_TRUE(open);
    EXPECT_EQ(TempFiles(), mine.size()) << "the extracted member has a name";
    EXPECT_EQ(ReadAll(open.get()), member);
    open.reset();
    for (const std::string& name : mine)
        EXPECT_EQ(ReadWholeFile(m_tmp + "/" + name).value_or(""), "mine") << name;
}

TEST_F(VFileTest, ReadLineSplitsAtLineEnds) {
    ASSERT_TRUE(kit::WriteBytes(home.file("l.txt"), "ab\r\ncd"));
    VFilePtr f(VFile::Open(home.file("l.txt")));
    ASSERT_TRUE(f);
    char line[64];
    EXPECT_EQ(VFile::ReadLine(f.get(), line, sizeof line), 4);
    EXPECT_STREQ(line, "ab");
    EXPECT_EQ(VFile::ReadLine(f.get(), line, sizeof line), 2);
    EXPECT_STREQ(line, "cd");
    EXPECT_EQ(VFile::ReadLine(f.get(), line, sizeof line), 0);

    // A small buffer keeps the start of the line and still consumes all of it.
    ASSERT_EQ(VFile::Seek(f.get(), 0, 0), 0);
    EXPECT_EQ(VFile::ReadLine(f.get(), line, 2), 4);
    EXPECT_STREQ(line, "a");
    EXPECT_EQ(VFile::Tell(f.get()), 4);

    // Inside a stored member the lines end where the member ends.
    ASSERT_TRUE(
        kit::WriteZip(home.file("l.zip"), {{"l.txt", "x\ny\r\nlast"}, {"next.txt", "not mine\n"}}));
    VFilePtr z(VFile::Open(home.file("l.zip>l.txt")));
    ASSERT_TRUE(z);
    std::vector<std::string> lines;
    while (VFile::ReadLine(z.get(), line, sizeof line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"x", "y", "last"}));

    // A line longer than 1024 bytes comes back in pieces; a NUL ends the text.
    ASSERT_TRUE(kit::WriteBytes(home.file("long.txt"),
                                std::string(1500, 'q') + "\nafter" + std::string(1, '\0') + "x\n"));
    VFilePtr l(VFile::Open(home.file("long.txt")));
    std::vector<char> big(2000);
    EXPECT_EQ(VFile::ReadLine(l.get(), big.data(), 2000), 1024);
    EXPECT_EQ(VFile::ReadLine(l.get(), big.data(), 2000), 1500 - 1024 + 1);
    EXPECT_EQ(VFile::ReadLine(l.get(), big.data(), 2000), 5);
    EXPECT_STREQ(big.data(), "after");
    EXPECT_EQ(VFile::ReadLine(l.get(), big.data(), 2000), 0);
}

// A 1024-byte piece that ends on the first byte of a multi-byte character: the
// piece ends with that byte and the rest of the character starts the next one
// (nothing is read past the piece).
TEST_F(VFileTest, ReadLineStopsAtAPieceCutInsideACharacter) {
    for (const std::string tail : {"\xC3\xA9", "\xE6\x9B\xB2", "\xF0\x9F\x8E\xB5"}) {
        SCOPED_TRACE(tail.size());
        const std::string text = std::string(1023, 'a') + tail + "z\n";
        ASSERT_TRUE(kit::WriteBytes(home.file("cut.txt"), text));
        VFilePtr f(VFile::Open(home.file("cut.txt")));
        ASSERT_TRUE(f);
        std::vector<char> line(2000);
        EXPECT_EQ(VFile::ReadLine(f.get(), line.data(), 2000), 1024);
        EXPECT_EQ(std::string(line.data()), text.substr(0, 1024));
        EXPECT_EQ(VFile::ReadLine(f.get(), line.data(), 2000), int(tail.size()) - 1 + 2);
        EXPECT_EQ(std::string(line.data()), tail.substr(1) + "z");
        EXPECT_EQ(VFile::ReadLine(f.get(), line.data(), 2000), 0);
    }
}

TEST_F(VFileTest, KeyValueFileLoadsThroughArchiveMembers) {
    std::string longLine = "LONG=" + std::string(400, 'v') + "\r\n";
    ASSERT_TRUE(kit::WriteZip(
        home.file("m.zip"),
        {{"x.met", "TYPE=MDXONLINE\r\nHOST=example\r\n" + longLine + "a=b=c\r\nno equals\r\n",
          true}}));
    KeyValueFile kv;
    ASSERT_TRUE(kv.Load(home.file("m.zip>x.met")));
    std::string s;
    ASSERT_TRUE(kv.GetString("TYPE", &s));
    EXPECT_EQ(s, "MDXONLINE");  // no CR left behind
    ASSERT_TRUE(kv.GetString("HOST", &s));
    EXPECT_EQ(s, "example");
    ASSERT_TRUE(kv.GetString("LONG", &s));
    EXPECT_EQ(s, std::string(250, 'v'));  // cut at 255 bytes
    ASSERT_TRUE(kv.GetString("a", &s));
    EXPECT_EQ(s, "b=c");
    EXPECT_EQ(kv.Entries().size(), 4u);
    EXPECT_FALSE(kv.Load(home.file("m.zip>absent.met")));
    EXPECT_EQ(TempFiles(), 0u);
}

TEST(VFilePaths, FindArchiveSeparator) {
    EXPECT_EQ(FindArchiveSeparator("a.zip>b.mp3"), 5);
    EXPECT_EQ(FindArchiveSeparator(">b"), 0);
    EXPECT_EQ(FindArchiveSeparator("plain.mp3"), -1);
    EXPECT_EQ(FindArchiveSeparator("\xe3\x81\x82.zip>x"), 7);  // whole characters are stepped over
}

}  // namespace
}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "engine/io/key_value_file.h"

#include <gtest/gtest.h>

#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

TEST(KeyValueFile, SplitsAtFirstEqualsWithoutTrimming) {
    kit::TempHome home;
    const std::string path = home.write(
        "x.met",
        "a=b=c\n=x\nno equals here\nTYPE=1\ntype= 2 \nnum=12abc\nrep=1\nrep=2\n\x01\xff=\xfe\n");
    KeyValueFile kv;
    ASSERT_TRUE(kv.Load(path));
    std::string s;
    ASSERT_TRUE(kv.GetString("a", &s));
    EXPECT_EQ(s, "b=c");
    ASSERT_TRUE(kv.GetString("", &s));
    EXPECT_EQ(s, "x");
    EXPECT_FALSE(kv.GetString("no equals here", &s));
    ASSERT_TRUE(kv.GetString("type", &s));
    EXPECT_EQ(s, " 2 ");
    int n = -7;
    ASSERT_TRUE(kv.GetInt("TYPE", &n));
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(kv.GetInt("num", &n));
    EXPECT_EQ(n, 12);
    ASSERT_TRUE(kv.GetInt("rep", &n));
    EXPECT_EQ(n, 2);
    n = -7;
    EXPECT_FALSE(kv.GetInt("absent", &n));
    EXPECT_EQ(n, -7);
    ASSERT_TRUE(kv.GetString("\x01\xff", &s));
    EXPECT_EQ(s, "\xfe");
}

TEST(KeyValueFile, LoadsFilesAndCutsOverlongLines) {
    kit::TempHome home;
    std::string longValue(400, 'v');
    ASSERT_TRUE(kit::WriteBytes(home.file("x.met"), "TYPE=catalog\nLONG=" + longValue + "\n"));
    KeyValueFile kv;
    ASSERT_TRUE(kv.Load(home.file("x.met")));
    std::string s;
    ASSERT_TRUE(kv.GetString("TYPE", &s));
    EXPECT_EQ(s, "catalog");
    ASSERT_TRUE(kv.GetString("LONG", &s));
    EXPECT_EQ(s.size(), 255u - 5u);  // the line is cut at 255 bytes
    KeyValueFile missing;
    EXPECT_FALSE(missing.Load(home.file("missing.met")));
    ASSERT_TRUE(kit::WriteBytes(home.file("empty.met"), ""));
    EXPECT_TRUE(missing.Load(home.file("empty.met")));
}

}  // namespace
}  // namespace vorn

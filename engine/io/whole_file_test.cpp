// SPDX-License-Identifier: MIT
#include "engine/io/whole_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kit/temp_home.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

// Each test gets a new TempHome holding ten.bin (the ten digits), an empty file, and a.zip whose
// member packed.bin holds the same ten digits.
class WholeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kit::WriteBytes(home.file("ten.bin"), "0123456789"));
        ASSERT_TRUE(kit::WriteBytes(home.file("empty.bin"), ""));
        ASSERT_TRUE(kit::WriteZip(home.file("a.zip"), {{"packed.bin", "0123456789", true}}));
    }
    kit::TempHome home;
};

// The zip member is named "archive>member", so it is read through the same path as a plain file.
TEST_F(WholeFileTest, ReadsWholeFilesWithinTheLimitsAndSaysWhyNot) {
    struct Case {
        const char* name;
        size_t minBytes, maxBytes;
        const char* why;  // empty: read
    } cases[] = {
        {"ten.bin", 1, 10, ""},
        {"a.zip>packed.bin", 10, 10, ""},  // an archive member, through the file layer
        {"ten.bin", 11, 100, "too small"},
        {"ten.bin", 1, 9, "too large"},
        {"empty.bin", 1, 100, "too small"},
        {"missing.bin", 0, 100, "cannot open"},
    };
    // Both kinds of buffer, each holding older bytes that must not stay.
    auto check = [&](const Case& c, auto out) {
        // A success must leave the reason alone; this preset shows if it was written.
        std::string why = "untouched";
        const bool ok = ReadWholeVFile(home.file(c.name), c.minBytes, c.maxBytes, &out, &why);
        // An empty reason marks a case that must succeed.
        EXPECT_EQ(ok, *c.why == '\0');
        if (ok) {
            EXPECT_EQ(std::string(out.begin(), out.end()), "0123456789");
            EXPECT_EQ(why, "untouched");
        } else {
            EXPECT_EQ(why, c.why);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `check` takes the buffer by value, so each call starts from its own twenty 'x' bytes; a
        // correct result of ten digits shows that none of them was kept.
        check(c, std::vector<uint8_t>(20, 'x'));
        check(c, FileImage(20, 'x'));
    }
    std::vector<uint8_t> out;
    // Leaving out `why` must still work, and a maximum equal to the size (10) is allowed: both
    // limits are inclusive.
    EXPECT_TRUE(ReadWholeVFile(home.file("ten.bin"), 0, 10, &out));  // the reason is optional
}

TEST_F(WholeFileTest, PrefixReadsUpToTheSizeAskedFor) {
    struct Case {
        const char* name;
        size_t size;
        long got;
        const char* bytes;
    } cases[] = {
        {"ten.bin", 4, 4, "0123"},
        {"ten.bin", 64, 10, "0123456789"},  // a short file gives what it has
        {"a.zip>packed.bin", 6, 6, "012345"},
        {"empty.bin", 8, 0, ""},
        {"missing.bin", 8, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `head` starts zero-filled, and the assertion keeps each case's size within its 64 bytes.
        char head[64] = {};
        ASSERT_LE(c.size, sizeof head);
        const long got = ReadFilePrefix(home.file(c.name), head, c.size);
        EXPECT_EQ(got, c.got);
        // Bytes are compared only when some were read, so the empty and missing cases check the
        // count alone.
        if (got > 0) {
            EXPECT_EQ(std::string(head, static_cast<size_t>(got)), c.bytes);
        }
    }
}

}  // namespace
}  // namespace vorn

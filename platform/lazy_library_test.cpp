// SPDX-License-Identifier: MIT
#include "platform/lazy_library.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/library_names.h"

extern "C" {
// Calls of libraries that are not there: they must fail as told, not crash.
int vorn_test_absent_call(int x);
void vorn_test_absent_void_call(int* x);
}

namespace {
vorn::LazyLibrary s_absent("libvorn-absent-for-test.so.0");
vorn::LazyLibrary s_zlib(vorn::kZlibLibrary);
}  // namespace

VORN_LAZY_CALL(s_absent, int, vorn_test_absent_call, (int x), (x), -7)
VORN_LAZY_VOID_CALL(s_absent, vorn_test_absent_void_call, (int* x), (x))

namespace vorn {
namespace {

TEST(LazyLibraryTest, AbsentLibraryMakesItsCallsFailAsTold) {
    EXPECT_EQ(vorn_test_absent_call(3), -7);
    EXPECT_EQ(vorn_test_absent_call(4), -7);  // asked again: still no crash
    int untouched = 5;
    vorn_test_absent_void_call(&untouched);
    EXPECT_EQ(untouched, 5);
    EXPECT_EQ(s_absent.Call("anything"), nullptr);
}

TEST(LazyLibraryTest, PresentLibraryGivesItsCallsAndNothingElse) {
    using VersionFn = const char* (*)();
    auto version = reinterpret_cast<VersionFn>(s_zlib.Call("zlibVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version()[0], '1');
    EXPECT_EQ(s_zlib.Call("no_such_call_in_zlib"), nullptr);
}

// (Where modules are looked for: FormatModulesTest.LookedForBesideTheProgramOnly.)
TEST(LazyLibraryTest, AbsentProgramModuleIsNamedInTheReason) {
    std::string why;
    EXPECT_EQ(ProgramModuleEntry("vorn_absent_module", "Entry", &why), nullptr);
    EXPECT_EQ(why, "vorn_absent_module: not found beside the program");
    why.clear();
    EXPECT_EQ(ProgramModuleEntry("vorn_absent_module", "Entry", &why), nullptr);  // cached
    EXPECT_EQ(why, "vorn_absent_module: not found beside the program");
}

}  // namespace
}  // namespace vorn

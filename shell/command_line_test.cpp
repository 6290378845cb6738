// SPDX-License-Identifier: MIT
#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/version.h"
#include "tests/kit/fifo.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

struct RecordingLink : InstanceLink {
    std::vector<std::string> sent;
    void SendClose() override { sent.push_back("close"); }
    void SendCommand(int id) override { sent.push_back("cmd " + std::to_string(id)); }
    void SendPath(int code, const std::string& p) override {
        sent.push_back(std::to_string(code) + " " + p);
    }
};

std::optional<std::string> Abs(const std::string& a) {
    if (a == "bad") return std::nullopt;
    return "/cwd/" + a;
}

TEST(CommandLine, FilesGoToTheRunningInstance) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> sent;
    } cases[] = {
        {{"a.mp3", "b.mp3"}, {"40003 /cwd/a.mp3", "40002 /cwd/b.mp3"}},
        {{"-e", "a.mp3", "b.mp3"}, {"40002 /cwd/a.mp3", "40002 /cwd/b.mp3"}},
        {{"bad", "a.mp3"}, {"40003 /cwd/a.mp3"}},
        {{"--NEXT", "a.mp3"}, {"cmd 111"}},
        {{"--shutdown"}, {"close"}},
        {{"--whatever", "--Clear"}, {"cmd 114"}},
    };
    for (const auto& c : cases) {
        RecordingLink link;
        std::ostringstream out;
        ParseCommandLine(c.args, &link, Abs, out, out);
        EXPECT_EQ(link.sent, c.sent) << c.args[0];
    }
}

// A first start keeps every file with the code a running instance gets, so
// `vorn *.mp3` queues them all.
TEST(CommandLine, EveryFileIsKeptInOrderForTheProgramsOwnStart) {
    std::ostringstream out;
    using Files = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(ParseCommandLine({"a.mp3", "b.mp3", "c.ogg"}, nullptr, Abs, out, out).files,
              (Files{{40003, "/cwd/a.mp3"}, {40002, "/cwd/b.mp3"}, {40002, "/cwd/c.ogg"}}));
    EXPECT_EQ(ParseCommandLine({"-e", "a.mp3", "bad", "b.mp3"}, nullptr, Abs, out, out).files,
              (Files{{40002, "/cwd/a.mp3"}, {40002, "/cwd/b.mp3"}}));
    EXPECT_TRUE(ParseCommandLine({"-tf"}, nullptr, Abs, out, out).files.empty());
}

TEST(CommandLine, HelpPrintsTheUsageWithEveryOptionAndCommandWord) {
    // --help answers on standard output and succeeds; an unknown short option
    // ("-h" among them) is a mistake: the usage goes to standard error.
    const struct {
        const char* arg;
        int exitCode;
        bool onErr;
    } cases[] = {{"--help", 0, false}, {"--HELP", 0, false}, {"-h", 1, true}};
    for (const auto& c : cases) {
        const char* arg = c.arg;
        std::ostringstream out, err;
        CommandLine cl = ParseCommandLine({arg, "a.mp3"}, nullptr, Abs, out, err);
        EXPECT_EQ(cl.exitCode, c.exitCode) << arg;
        EXPECT_EQ(out.str().empty(), c.onErr) << arg;
        EXPECT_EQ(err.str().empty(), !c.onErr) << arg;
        EXPECT_TRUE(cl.files.empty()) << arg;
        for (const char* word :
             {"usage: vorn", "-tf", "-e:", "--force-run", "--shutdown", "--next", "--prev",
              "--play", "--clear", "--shuffle", "--onesongrepeat", "--shoutcast"})
            EXPECT_NE((out.str() + err.str()).find(word), std::string::npos) << arg << " " << word;
    }
}

TEST(CommandLine, VersionAnswersOnStandardOutput) {
    std::ostringstream out, err;
    CommandLine cl = ParseCommandLine({"--version", "a.mp3"}, nullptr, Abs, out, err);
    EXPECT_EQ(cl.exitCode, 0);
    EXPECT_TRUE(cl.files.empty());
    EXPECT_EQ(out.str(), std::string("vorn ") + ProgramVersion() + "\n");
    EXPECT_TRUE(err.str().empty());
}

TEST(CommandLine, CommandWordWithoutInstanceSaysSo) {
    std::ostringstream out, err;
    CommandLine cl = ParseCommandLine({"--next"}, nullptr, Abs, out, err);
    EXPECT_EQ(cl.exitCode, 0);
    EXPECT_TRUE(out.str().empty());
    EXPECT_NE(err.str().find("no vorn is running to take --next"), std::string::npos) << err.str();
    RecordingLink link;
    EXPECT_EQ(ParseCommandLine({"--next"}, &link, Abs, out, err).exitCode, 0);
    EXPECT_EQ(link.sent.size(), 1u);
}

TEST(CommandLine, UnknownOptionPrintsUsageAfterEarlierFiles) {
    RecordingLink link;
    std::ostringstream out, err;
    CommandLine cl = ParseCommandLine({"a.mp3", "-x", "b.mp3"}, &link, Abs, out, err);
    EXPECT_EQ(cl.exitCode, 1);
    EXPECT_EQ(link.sent, std::vector<std::string>{"40003 /cwd/a.mp3"});
    EXPECT_TRUE(out.str().empty());
    EXPECT_EQ(err.str().rfind("vorn 20040828\nusage: vorn <[option]> [filename]\n", 0), 0u);
}

TEST(CommandLine, FullScreenAndSaveOptionsInOrder) {
    std::ostringstream out;
    EXPECT_EQ(ParseCommandLine({"-tf"}, nullptr, Abs, out, out).fullScreenAtStart, true);
    EXPECT_EQ(ParseCommandLine({"-tf", "a.mp3"}, nullptr, Abs, out, out).fullScreenAtStart, false);
    CommandLine cl = ParseCommandLine({"a.mp3", "-TF", "b.mp3", "-s0", "--force-run", "--debug"},
                                      nullptr, Abs, out, out);
    EXPECT_EQ(cl.fullScreenAtStart, false);  // the later file clears it again
    EXPECT_EQ(cl.lastFile, "/cwd/b.mp3");
    EXPECT_EQ(cl.saveListAtExit, false);
    EXPECT_TRUE(cl.forceRun);
    EXPECT_TRUE(cl.debug);
    EXPECT_FALSE(cl.exitCode);
    EXPECT_EQ(ParseCommandLine({"a.mp3", "-t"}, nullptr, Abs, out, out).fullScreenAtStart, false);
    EXPECT_EQ(ParseCommandLine({"-s"}, nullptr, Abs, out, out).saveListAtExit, true);
    EXPECT_FALSE(ParseCommandLine({}, nullptr, Abs, out, out).saveListAtExit);
}

TEST(CommandLine, RomPathsTakeSixUsableLinesWhole) {
    kit::TempHome home;
    std::string text = "# comment\n/roms/one\n\n tab\n/roms/two/\n\t/x\n/roms/%s%n%s/three\n";
    std::string longLine(400, 'a');
    text += "/" + longLine + "\n/roms/5\n/roms/6\n/roms/7\n/roms/8\n";
    ASSERT_TRUE(kit::WriteBytes(home.file("rompath.txt"), text));
    auto paths = ReadRomPaths(home.file("rompath.txt"));
    ASSERT_EQ(paths.size(), 6u);
    EXPECT_EQ(paths[0], "/roms/one/");
    EXPECT_EQ(paths[1], "/roms/two/");
    EXPECT_EQ(paths[2], "/roms/%s%n%s/three/");  // a prefix, never a format
    EXPECT_EQ(paths[3], "/" + longLine + "/");
    EXPECT_EQ(paths[5], "/roms/6/");
    EXPECT_TRUE(ReadRomPaths(home.file("missing.txt")).empty());
    // A FIFO in its place is not waited for.
    ASSERT_TRUE(kit::MakeFifo(home.file("fifo.txt")));
    EXPECT_TRUE(kit::ReturnsWithoutAWriter(
        home.file("fifo.txt"), [&] { EXPECT_TRUE(ReadRomPaths(home.file("fifo.txt")).empty()); }));
}

}  // namespace
}  // namespace vorn

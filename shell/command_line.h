// SPDX-License-Identifier: MIT
// The command line, read left to right, and the hand-over of files and
// commands to an instance that already runs. Toolkit-free: the running
// instance is reached through `InstanceLink` (a local socket in the shell).
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/command_ids.h"

namespace vorn {

constexpr const char* kBuildDate = "20040828";
// The data codes of a path handed to a running instance.
constexpr int kCopyDataAddAndPlay = cmd::kOpenPlay;
constexpr int kCopyDataAdd = cmd::kOpenEnqueue;
constexpr int kCopyDataClear = cmd::kClearList;

// What a second start sends to the running instance.
class InstanceLink {
public:
    virtual ~InstanceLink() = default;
    virtual void SendClose() = 0;
    virtual void SendCommand(int id) = 0;
    virtual void SendPath(int code, const std::string& fullPath) = 0;
};

struct CommandLine {
    bool forceRun = false;
    bool debug = false;                     // open "dbg.log" in the start folder
    std::optional<bool> fullScreenAtStart;  // set by -t or a file argument
    std::optional<bool> saveListAtExit;     // set by -s
    std::string lastFile;                   // the last file, full path
    // Every file argument in order with the code a running instance would
    // get for it (kCopyDataAddAndPlay for the first unless "-e", then
    // kCopyDataAdd): a first start queues them the same way.
    std::vector<std::pair<int, std::string>> files;
    // Set when the program must end at once with this exit code (a command
    // word was given, or the usage text was printed).
    std::optional<int> exitCode;
};

// Reads the arguments after the program name. `running` is the running
// instance or null. `fullPath` makes an absolute path (nullopt: skip the
// argument). "--help" and "--version" answer on `out` with exit code 0; an
// unknown short option puts the usage on `err` with exit code 1. A command
// word ends the start with exit code 0; with no instance to take it, that is
// said on `err`.
CommandLine ParseCommandLine(
    const std::vector<std::string>& args, InstanceLink* running,
    const std::function<std::optional<std::string>(const std::string&)>& fullPath,
    std::ostream& out, std::ostream& err);

// The command id of a "--" word, 0 for WM_CLOSE ("shutdown"), -1 when unknown.
int CommandWordId(const std::string& word);

void PrintUsage(std::ostream& out);

// "rompath.txt": up to six folder prefixes (a '/' appended when missing);
// lines starting with '#', a blank or a TAB, and empty lines, are skipped.
std::vector<std::string> ReadRomPaths(const std::string& path);

}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "shell/command_line.h"

#include <strings.h>

#include <ostream>
#include <sstream>

#include "engine/io/debug_log.h"
#include "platform/files.h"
#include "platform/version.h"

namespace vorn {

int CommandWordId(const std::string& word) {
    static const struct {
        const char* word;
        int id;
    } kWords[] = {{"shutdown", 0},
                  {"shoutcast", cmd::kCastToggle},
                  {"next", cmd::kNext},
                  {"prev", cmd::kPrev},
                  {"play", cmd::kPlay},
                  {"onesongonly", cmd::kOneSongToggle},
                  {"onesongrepeat", cmd::kRepeatToggle},
                  {"sequence", cmd::kSequence},
                  {"shuffle", cmd::kShuffle},
                  {"reverse", cmd::kReverse},
                  {"clear", cmd::kClearList}};
    for (const auto& w : kWords)
        if (strcasecmp(word.c_str(), w.word) == 0) return w.id;
    return -1;
}

void PrintUsage(std::ostream& out) {
    out << "usage: vorn <[option]> [filename]\n"
        << "option: -t: force mini window\n"
        << "        -tf: start in full screen\n"
        << "        -e: load with enquece\n"
        << "        -s, -s0: save the play list at exit (on, off)\n"
        << "        --force-run\n"
        << "        --shutdown\n"
        << "        --debug\n"
        << "        --help\n"
        << "        --version\n"
        << "command to a running vorn: --next --prev --play --clear --sequence --shuffle\n"
        << "        --reverse --onesongonly --onesongrepeat --shoutcast --shutdown\n"
        << "\n";
}

CommandLine ParseCommandLine(
    const std::vector<std::string>& args, InstanceLink* running,
    const std::function<std::optional<std::string>(const std::string&)>& fullPath,
    std::ostream& out, std::ostream& err) {
    CommandLine cl;
    bool enqueueOnly = false;
    for (const std::string& arg : args) {
        if (!arg.empty() && arg[0] == '-') {
            char kind = arg.size() > 1 ? arg[1] : '\0';
            char third = arg.size() > 2 ? arg[2] : '\0';
            if (kind == '-') {
                std::string word = arg.substr(2);
                if (strcasecmp(word.c_str(), "force-run") == 0) {
                    cl.forceRun = true;
                } else if (strcasecmp(word.c_str(), "debug") == 0) {
                    cl.debug = true;
                } else if (strcasecmp(word.c_str(), "help") == 0) {
                    out << "vorn " << kBuildDate << "\n";
                    PrintUsage(out);
                    cl.exitCode = 0;
                    return cl;
                } else if (strcasecmp(word.c_str(), "version") == 0) {
                    out << "vorn " << ProgramVersion() << "\n";
                    cl.exitCode = 0;
                    return cl;
                } else if (int id = CommandWordId(word); id >= 0) {
                    if (!running)
                        err << "vorn: no vorn is running to take " << arg << "\n";
                    else if (id == 0)
                        running->SendClose();
                    else
                        running->SendCommand(id);
                    cl.exitCode = 0;
                    return cl;
                }
            } else if (kind == 't' || kind == 'T') {
                cl.fullScreenAtStart = (third == 'f' || third == 'F');
            } else if (kind == 'e') {
                enqueueOnly = true;
            } else if (kind == 's') {
                cl.saveListAtExit = third != '0';
            } else {
                err << "vorn " << kBuildDate << "\n";
                PrintUsage(err);
                cl.exitCode = 1;
                return cl;
            }
            continue;
        }
        std::optional<std::string> full = fullPath(arg);
        if (!full) continue;
        int code = enqueueOnly ? kCopyDataAdd : kCopyDataAddAndPlay;
        if (running) running->SendPath(code, *full);
        cl.files.emplace_back(code, *full);
        cl.fullScreenAtStart = false;
        enqueueOnly = true;
        cl.lastFile = *full;
    }
    return cl;
}

std::vector<std::string> ReadRomPaths(const std::string& path) {
    std::vector<std::string> folders;
    std::string why;
    const auto text = ReadWholeFile(path, 1 << 20, &why);
    if (!text) {
        if (!why.empty()) GlobalLog().Write("rom paths: " + path + " not read: " + why + "\n");
        return folders;
    }
    std::istringstream in(*text);
    std::string line;
    // Lines are read whole, however long; each is a folder prefix, never a format.
    while (folders.size() < 6 && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == ' ' || line[0] == '\t') continue;
        if (line.back() != '/') line += '/';
        folders.push_back(line);
    }
    return folders;
}

}  // namespace vorn

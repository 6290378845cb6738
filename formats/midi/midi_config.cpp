// SPDX-License-Identifier: MIT
#include "formats/midi/midi_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include "platform/files.h"

namespace vorn::midi {

namespace {

bool IsFile(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

class Reader {
public:
    Reader(std::string base, MidiConfig* out) : m_base(std::move(base)), m_out(out) {}

    bool Read(const std::string& path, int depth) {
        std::string why;
        const auto text = ReadWholeFile(path, 4u << 20, &why);
        if (!text) {
            if (!why.empty()) Note(path + ": " + why);
            return false;
        }
        std::istringstream in(*text);
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            std::vector<std::string> words = Words(line);
            if (words.empty()) continue;
            const std::string& kind = words[0];
            if (kind == "soundfont" || kind == "dir" || kind == "source") {
                if (words.size() < 2) {
                    Note(path + ":" + std::to_string(number) + ": \"" + kind + "\" without a name");
                    continue;
                }
            }
            if (kind == "soundfont") {
                const std::string found = Find(words[1]);
                if (found.empty())
                    Note("SoundFont not found: " + words[1]);
                else if (std::find(m_out->soundFonts.begin(), m_out->soundFonts.end(), found) ==
                         m_out->soundFonts.end())
                    m_out->soundFonts.push_back(found);
            } else if (kind == "dir") {
                m_out->dirs.push_back(Absolute(words[1]));
            } else if (kind == "source") {
                if (depth + 1 >= kMaxMidiConfigDepth) {
                    Note("\"source\" nests deeper than " + std::to_string(kMaxMidiConfigDepth) +
                         " files; " + words[1] + " is not read");
                    continue;
                }
                const std::string found = Find(words[1]);
                if (found.empty() || !Read(found, depth + 1))
                    Note("cannot read the sourced file " + words[1]);
            } else if (m_unknown.insert(kind).second) {
                Note("\"" + kind + "\" lines are not used (" + path + ":" + std::to_string(number) +
                     ")");
            }
        }
        return true;
    }

private:
    void Note(const std::string& line) {
        if (std::find(m_out->messages.begin(), m_out->messages.end(), line) ==
            m_out->messages.end())
            m_out->messages.push_back(line);
    }

    // Words of a line; a word that begins with '#' starts a comment.
    static std::vector<std::string> Words(const std::string& line) {
        std::vector<std::string> words;
        std::istringstream s(line);
        std::string w;
        while (s >> w) {
            if (w[0] == '#') break;
            words.push_back(w);
        }
        return words;
    }

    std::string Absolute(const std::string& p) const {
        if (p.size() >= 2 && p[0] == '~' && p[1] == '/') {
            const char* home = std::getenv("HOME");
            return std::string(home ? home : "") + p.substr(1);
        }
        if (!p.empty() && p[0] == '/') return p;
        return Join(m_base, p);
    }

    std::string Find(const std::string& name) const {
        const std::string direct = Absolute(name);
        if (IsFile(direct)) return direct;
        if (!name.empty() && (name[0] == '/' || name[0] == '~')) return {};
        for (auto it = m_out->dirs.rbegin(); it != m_out->dirs.rend(); ++it) {
            const std::string p = Join(*it, name);
            if (IsFile(p)) return p;
        }
        return {};
    }

    std::string m_base;
    MidiConfig* m_out;
    std::set<std::string> m_unknown;
};

}  // namespace

bool ReadMidiConfig(const std::string& path, const std::string& baseFolder, MidiConfig* out) {
    Reader r(baseFolder, out);
    return r.Read(path, 0);
}

}  // namespace vorn::midi

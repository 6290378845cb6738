// SPDX-License-Identifier: MIT
#include "engine/sound_format_registry.h"

#include <strings.h>

#include <cstring>

namespace vorn {

namespace {

// The full path that follows the file name and its NUL.
const char* FullPathOf(const char* names) { return names + strlen(names) + 1; }

bool StartsWithNoCase(const char* s, const char* prefix) {
    return strncasecmp(s, prefix, strlen(prefix)) == 0;
}

template <int kColour>
int QueryColour(int what, int* out) {
    if (what != kQueryListColour) return -1;
    *out = kColour;
    return 0;
}

bool MatchModule(const char* n) {
    return NameHasAnyExtension(
        n, {"mod", "s3m", "xm",  "it",  "mtm", "med", "669", "ult", "stm", "far", "amf",
            "ams", "dsm", "mdl", "okt", "dmf", "ptm", "dbm", "mt2", "psm", "j2b", "umx"},
        true);
}
bool MatchMdx(const char* n) { return NameHasAnyExtension(n, {"mdx", "mdc"}); }
bool MatchGym(const char* n) { return NameHasAnyExtension(n, {"gym", "ssl"}); }
bool MatchSpc(const char* n) { return NameHasExtension(n, "spc"); }
bool MatchMp3(const char* n) { return NameHasExtension(n, "mp3"); }
bool MatchGameList(const char* n) {
    size_t len = strlen(n);
    return len >= 8 && StartsWithNoCase(n, "hoot") && strcasecmp(n + len - 4, ".xml") == 0;
}
bool MatchPlayList(const char* n) { return NameHasAnyExtension(n, {"pls", "m3u"}, true); }
// A track ("Track02.cda") or a whole disc image, which opens at its first audio track.
bool MatchCdTrack(const char* n) { return NameHasAnyExtension(n, {"cda", ".cue", ".nrg", ".toc"}); }
bool MatchChipMusic(const char* n) {
    return NameHasAnyExtension(n, {"nsf", "nsfe", "kss", "gbr", "gbs", "hes", ".ay"});
}
bool MatchMedia(const char* n) {
    return NameHasAnyExtension(n, {"wav", "mpg", "mpeg", "avi", "wmv", "wma", "asf"});
}
bool MatchOgg(const char* n) { return NameHasExtension(n, "ogg"); }
bool MatchAacMp4(const char* n) { return NameHasAnyExtension(n, {"aac", "mp4", "m4a"}); }
bool MatchMidi(const char* n) {
    for (const char* e : kMidiExtensions)
        if (NameHasExtension(n, e)) return true;
    return false;
}
bool MatchHttpStream(const char* n) { return StartsWithNoCase(FullPathOf(n), "http://"); }
bool MatchPsf(const char* n) { return NameHasExtension(n, "psf"); }

}  // namespace

bool NameHasExtension(const char* name, const char* ext, bool allowPrefix) {
    size_t len = strlen(name);
    size_t el = strlen(ext);
    if (len < 3) return false;
    if (el <= len && strcasecmp(name + len - el, ext) == 0) return true;
    return allowPrefix && len > el && strncasecmp(name, ext, el) == 0 && name[el] == '.';
}

bool NameHasAnyExtension(const char* name, std::initializer_list<const char*> exts,
                         bool allowPrefix) {
    for (const char* e : exts)
        if (NameHasExtension(name, e, allowPrefix)) return true;
    return false;
}

bool MatchArchiveFile(const char* names) {
    // ".zip.mp3" first: such a name is an archive, not an MP3.
    return NameHasAnyExtension(names, {".zip.mp3", "zip", "rar", "met"}, true);
}

int QueryArchiveFormat(int what, int* out) {
    if (what == kQueryAttributes) {
        *out = 0x10;
        return 0;
    }
    if (what == kQueryListColour) {
        *out = 0xD08080;
        return 0;
    }
    return -1;
}

std::vector<SoundFormatEntry>& SoundFormatRegistry() {
    static std::vector<SoundFormatEntry> s_registry;
    return s_registry;
}

void AddSoundFormat(const SoundFormatEntry& entry) { SoundFormatRegistry().push_back(entry); }

int QuerySoundFormat(int index, int what) {
    const auto& reg = SoundFormatRegistry();
    if (index < 0 || index >= static_cast<int>(reg.size()) || !reg[index].query) return 0;
    int out = 0;
    if (reg[index].query(what, &out) < 0) return 0;
    return out;
}

int ProbeSoundFormat(const char* names) {
    const auto& reg = SoundFormatRegistry();
    for (size_t i = 0; i < reg.size(); ++i)
        if (reg[i].match && reg[i].match(names)) return static_cast<int>(i);
    return -1;
}

std::string MakeMatchNames(const std::string& name, const std::string& fullPath) {
    std::string buf = name;
    buf.push_back('\0');
    buf += fullPath;
    buf.push_back('\0');
    return buf;
}

std::vector<SoundFormatEntry> BuiltinFormatEntries() {
    std::vector<SoundFormatEntry> e(kFormatCount);
    e[kFormatArchive] = {MatchArchiveFile, BrowseOnlySource, nullptr, QueryArchiveFormat};
    e[kFormatModule] = {MatchModule, nullptr, nullptr, QueryColour<0xD080D0>};
    e[kFormatMdx] = {MatchMdx, nullptr, nullptr, QueryColour<0x90C020>};
    e[kFormatGym] = {MatchGym, nullptr, nullptr, nullptr};
    e[kFormatSpc] = {MatchSpc, nullptr, nullptr, nullptr};
    e[kFormatMp3] = {MatchMp3, nullptr, nullptr, QueryColour<0xF0F0F0>};
    e[kFormatGameList] = {MatchGameList, nullptr, nullptr, nullptr};
    e[kFormatPlayList] = {MatchPlayList, nullptr, nullptr, QueryColour<0x0080D0>};
    e[kFormatCdTrack] = {MatchCdTrack, nullptr, nullptr, QueryColour<0xD0D060>};
    e[kFormatChipMusic] = {MatchChipMusic, nullptr, nullptr, nullptr};
    e[kFormatMedia] = {MatchMedia, nullptr, nullptr, nullptr};
    e[kFormatOgg] = {MatchOgg, nullptr, nullptr, nullptr};
    e[kFormatAacMp4] = {MatchAacMp4, nullptr, nullptr, nullptr};
    e[kFormatMidi] = {MatchMidi, nullptr, nullptr, QueryColour<0x50C0D0>};
    e[kFormatHttpStream] = {MatchHttpStream, nullptr, nullptr, nullptr};
    e[kFormatPsf] = {MatchPsf, nullptr, nullptr, nullptr};
    return e;
}

}  // namespace vorn

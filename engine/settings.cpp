// SPDX-License-Identifier: MIT
#include "engine/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/command_ids.h"
#include "engine/io/debug_log.h"
#include "engine/io/unread_files.h"
#include "engine/io/vfile.h"
#include "engine/save_report.h"
#include "platform/files.h"
#include "platform/program_folder.h"
#include "platform/text.h"

namespace vorn {

namespace {

// The mount number is the first value of the C library's generator at its
// initial seed (glibc: 1804289383), so it is the same on every start.
constexpr int kMountNumber = 1804289383 % 10000;

void SetGesture(GestureEntry& g, const char* letters, int command) {
    CopyToField(g.letters, sizeof g.letters, letters);
    g.command = command;
    g.spare = 0;
}

constexpr char kGogoLibraryKey[] = "gogo_library";
constexpr uint64_t kExtraSettingsMaxBytes = 1 << 20;

// A settings file that is there but was not read is said where the user
// looks (standard error) and in the debug log, and no save replaces it with
// the defaults used in its place.
void ReportUnread(const std::string& path, const std::string& why) {
    const std::string line =
        path + ": " + why + "; not read, and kept as it is (the defaults are used)";
    GlobalLog().Write("settings: " + line + "\n");
    fprintf(stderr, "vorn: %s\n", line.c_str());
    NoteUnreadFile(path, why);
}

// Lines of key=value; the value runs to the line end (a path may hold '='
// and blanks). Lines of other keys are kept for the next save.
ExtraSettings LoadExtraSettings() {
    ExtraSettings extra;
    std::string why;
    const std::optional<std::string> text =
        ReadWholeFile(ExtraSettingsPath(), kExtraSettingsMaxBytes, &why);
    if (!text) {
        if (why.empty()) {
            NoteFileRead(ExtraSettingsPath());
        } else {
            ReportUnread(ExtraSettingsPath(), why == "too large" ? "larger than 1 MB" : why);
        }
        return extra;
    }
    NoteFileRead(ExtraSettingsPath());
    size_t at = 0;
    while (at < text->size()) {
        size_t end = text->find('\n', at);
        if (end == std::string::npos) end = text->size();
        std::string_view line(text->data() + at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t eq = line.find('=');
        if (eq != std::string_view::npos && line.substr(0, eq) == kGogoLibraryKey) {
            const std::string_view value = line.substr(eq + 1);
            extra.gogoLibrary = value.empty() ? ExtraSettings{}.gogoLibrary : std::string(value);
        } else if (!line.empty()) {
            extra.otherLines.emplace_back(line);
        }
        at = end + 1;
    }
    return extra;
}

}  // namespace

void SettingsRecord::SetDefaults(int screenWidth, int screenHeight) {
    memset(this, 0, sizeof *this);
    memcpy(magic, "vornSt00", 8);
    volume = 256;
    lyricsX = 128;
    lyricsY = 64;
    lyricsWidth = 384;
    lyricsHeight = 512;
    lyricsAlpha = 239;
    saveListAtExit = 1;
    loadDefaultList = 1;
    fullScreenCompanion = 1;
    useHotKey = 1;
    miniX = -1;
    miniY = -1;
    castFlags = 0x11D;
    castRate = 44100;
    castBitrate = 128;
    castQuality = 2;
    maxListeners = 4;
    serverPort = 8888;
    CopyToField(stationName, sizeof stationName, "vorn streaming service");
    CopyToField(genre, sizeof genre, "my favorite");
    static const struct {
        const char* letters;
        int command;
    } kGestures[] = {{"R", cmd::kNext},   {"L", cmd::kPrev},   {"DR", cmd::kFadeAndExit},
                     {"DL", cmd::kPause}, {"DLD", cmd::kStop}, {"UL", cmd::kFullScreen},
                     {"LD", cmd::kMute}};
    int i = 0;
    for (const auto& g : kGestures) SetGesture(gestures[i++], g.letters, g.command);
    useGesture = 1;
    captureBufferMs = 500;
    recordRate = 44100;
    recordBitrate = 128;
    soundBufferMs = 250;
    framePause = 1;
    crossFadeMs = 3000;
    metaInterval = 8192;
    castEncoder = 1;
    CopyToField(icecastHost, sizeof icecastHost, "127.0.0.1");
    char mount[32];
    snprintf(mount, sizeof mount, "vorn%04d", kMountNumber);
    CopyToField(icecastMount, sizeof icecastMount, mount);
    icecastPort = 8000;
    selectorRect[0] = screenWidth - 272;
    selectorRect[1] = 64;
    selectorRect[2] = 256;
    selectorRect[3] = screenHeight - 128;
    CopyToField(castId, sizeof castId, "vorn");
}

SettingsRecord& Settings() {
    static SettingsRecord* s_record = [] {
        static SettingsRecord r;
        r.SetDefaults();
        return &r;
    }();
    return *s_record;
}

ExtraSettings& MoreSettings() {
    static ExtraSettings s_extra;
    return s_extra;
}

SettingsOwners& SettingsOwnerHooks() {
    static SettingsOwners s_owners;
    return s_owners;
}

std::string SettingsPath() { return ProgramFolder() + "setting.dat"; }
std::string ExtraSettingsPath() { return ProgramFolder() + "setting.ini"; }

bool LoadSettings() {
    SettingsRecord& rec = Settings();
    SettingsRecord work = rec;
    std::string why;
    if (const int fd = OpenRegularFileNoWait(SettingsPath(), &why); fd >= 0) {
        // A short file overwrites only its leading bytes; the rest keeps the defaults.
        auto* into = reinterpret_cast<char*>(&work);
        size_t got = 0;
        while (got < sizeof work) {
            const ssize_t n = read(fd, into + got, sizeof work - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) why = std::system_category().message(errno);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        close(fd);
        if (!why.empty()) work = rec;  // nothing of a file read in part
    }
    if (why.empty())
        NoteFileRead(SettingsPath());
    else
        ReportUnread(SettingsPath(), why);
    if (work.lyricsWidth < 64) work.lyricsWidth = 64;
    if (work.lyricsHeight < 64) work.lyricsHeight = 64;
    // Texts from the file may lack their NUL.
    auto terminate = [](char* field, size_t size) { field[size - 1] = '\0'; };
    terminate(work.stationName, sizeof work.stationName);
    terminate(work.stationUrl, sizeof work.stationUrl);
    terminate(work.genre, sizeof work.genre);
    terminate(work.irc, sizeof work.irc);
    terminate(work.icq, sizeof work.icq);
    terminate(work.notice1, sizeof work.notice1);
    terminate(work.notice2, sizeof work.notice2);
    for (auto& g : work.gestures) terminate(g.letters, sizeof g.letters);
    terminate(work.selectorFolder, sizeof work.selectorFolder);
    terminate(work.icecastHost, sizeof work.icecastHost);
    terminate(work.icecastPassword, sizeof work.icecastPassword);
    terminate(work.icecastMount, sizeof work.icecastMount);
    terminate(work.ownAddress, sizeof work.ownAddress);
    terminate(work.castId, sizeof work.castId);
    terminate(work.adminPassword, sizeof work.adminPassword);
    terminate(work.httpProxy, sizeof work.httpProxy);
    terminate(work.lyricsFolder, sizeof work.lyricsFolder);
    for (auto& f : work.fontNames) terminate(f, sizeof f);

    SettingsOwners& o = SettingsOwnerHooks();
    if (o.applyVolume) o.applyVolume(256);  // the stored volume is not used
    if (o.applyPlayMode) o.applyPlayMode(work.playOrder, work.repeatMode);
    if (o.applyLyricsWindow) o.applyLyricsWindow(work);

    rec = work;

    if (o.applyCrossFade) o.applyCrossFade(rec.crossFadeMs);
    if (o.applySelectorRect) o.applySelectorRect(rec.selectorRect);
    if (o.applyHttpProxy) o.applyHttpProxy(rec.httpProxy);
    if (o.applyLyricsFolder) o.applyLyricsFolder(rec.lyricsFolder);

    MoreSettings() = LoadExtraSettings();
    if (o.applyGogoLibrary) o.applyGogoLibrary(MoreSettings().gogoLibrary);
    return false;
}

int RemoveStaleSaveTemporaries() {
    auto savedFile = [](std::string_view target) {
        for (std::string_view ext : {".dat", ".ini", ".m3u", ".pls"})
            if (target.size() > ext.size() && target.substr(target.size() - ext.size()) == ext)
                return true;
        return false;
    };
    // Every file of the title cache is ours; cached members keep their
    // file's extension, so only names with one are taken for temporaries.
    auto anyFile = [](std::string_view target) { return !target.empty(); };
    auto withExtension = [](std::string_view target) {
        return target.find('.') != std::string_view::npos;
    };
    return RemoveStaleTemporaries(ProgramFolder(), savedFile) +
           RemoveStaleTemporaries(ProgramFolder() + "dat/dir", anyFile) +
           RemoveStaleTemporaries(CacheFolder(), withExtension);
}

bool SaveSettings() {
    SettingsRecord copy = Settings();
    if (auto& patch = SettingsOwnerHooks().patchLiveValues) patch(copy);
    // A file that could not be read at load stays as it is: skipping it is
    // no failure.
    const bool record = !MaySaveOver(SettingsPath(), "settings") ||
                        SaveAndSay(SettingsPath(), &copy, sizeof copy, 0600, "Settings");
    const ExtraSettings& more = MoreSettings();
    if (!MaySaveOver(ExtraSettingsPath(), "extra settings")) return record;
    // One line per value: a value ends at its first line break.
    const std::string& gogo = more.gogoLibrary;
    std::string extra =
        std::string(kGogoLibraryKey) + "=" + gogo.substr(0, gogo.find_first_of("\r\n")) + "\n";
    for (const std::string& line : more.otherLines) extra += line + "\n";
    return SaveAndSay(ExtraSettingsPath(), extra, "Settings") && record;
}

}  // namespace vorn

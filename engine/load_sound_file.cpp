// SPDX-License-Identifier: MIT
#include "engine/load_sound_file.h"

#include <cstring>
#include <new>

#include "engine/engine_hooks.h"
#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/list_output.h"
#include "engine/sound_format_registry.h"
#include "platform/text.h"

namespace vorn {

namespace {

thread_local bool t_openTaken = false;

// A source that runs out of memory while opening (a huge list, a damaged
// length field) fails like any other; the exception never leaves the loader.
bool InitAndOpen(XSoundFile* src, const LoadContext& ctx, const std::string& path) {
    try {
        return src->Init(ctx.rate, ctx.bits, ctx.channels) && src->Open(path.c_str());
    } catch (const std::bad_alloc&) {
        GlobalLog().Write("out of memory while opening\n");
        return false;
    }
}

}  // namespace

// The flag of the program's loader thread, also when a module's source sets it.
void NoteOpenTakenByPlayingSource() { t_openTaken = true; }

XSoundFile* LoadSoundFile(SoundListEntry& entry, const LoadContext& ctx) {
    const std::string& path = entry.path;
    std::string fileName = path.substr(static_cast<size_t>(
        GetFolderPart(nullptr, path.c_str(), static_cast<int>(path.size()) + 1)));
    std::string names = MakeMatchNames(fileName, path);
    DebugLog& log = GlobalLog();

    bool anyFailed = false;
    for (const SoundFormatEntry& fmt : SoundFormatRegistry()) {
        if (!fmt.match || !fmt.create || !fmt.match(names.c_str())) continue;
        XSoundFile* src = fmt.create();
        if (src == BrowseOnlySource() || !src) continue;

        log.Write("load:");
        log.Write(path);
        log.Write("\n");
        t_openTaken = false;
        const bool opened = InitAndOpen(src, ctx, path);
        if (!opened && t_openTaken) {
            t_openTaken = false;
            src->Close();
            delete src;
            log.Write("taken by the playing source\n");
            if (ctx.takenByPlaying) *ctx.takenByPlaying = true;
            return nullptr;
        }
        if (!opened) {
            memset(&entry.info, 0, sizeof entry.info);
            entry.info.size = -1;
            src->Close();
            delete src;
            log.Write("LoadSoundFile error\n");
            anyFailed = true;
            continue;
        }

        src->Control(kSetDisplayMode, ctx.displayMode, 0);
        int rate = ListOutputRate(), bits = 16, channels = 2;
        if (ctx.deferredRate) *ctx.deferredRate = 0;
        if (src->GetFormat(rate, bits, channels)) {
            if (ctx.deferredRate)
                *ctx.deferredRate = rate;
            else
                SetListOutputRate(rate, bits, channels);
        }

        SoundInfo info{};
        info.size = kSoundInfoSize;
        CopyToField(info.format, sizeof info.format, "unknown");
        src->GetInfo(&info);
        info.size = kSoundInfoSize;
        info.format[sizeof info.format - 1] = '\0';
        info.title[sizeof info.title - 1] = '\0';
        info.artist[sizeof info.artist - 1] = '\0';
        info.comment[sizeof info.comment - 1] = '\0';
        if (info.title[0] == '\0') CopyToField(info.title, sizeof info.title, fileName);
        CopyToField(info.name, sizeof info.name, fileName);
        CopyToField(info.path, sizeof info.path, path);
        info.reserved = 0;

        entry.info = info;
        ++entry.loadCount;
        if (ctx.lastLoaded) *ctx.lastLoaded = entry;
        return src;
    }
    // Only a path that no source opened leaves the selector's history.
    if (anyFailed && Hooks().selectorForgetHistory) Hooks().selectorForgetHistory(path.c_str());
    return nullptr;
}

}  // namespace vorn

// SPDX-License-Identifier: MIT
// The state that the program and its format modules share.
//
// A format module links its own copy of the vorn code it uses, hidden from
// every other object, so no call of it lands in the program's copy by chance.
// What must be one per process (the log, the settings, the traffic counters,
// the abandoned-worker flag, the display's renderer and fonts, the selector,
// the play list, named mutexes, the folders) is reached through the accessors
// listed below. The program fills a table with its own copies of them before
// main (VORN_SHARE beside each definition) and hands it to a module's entry;
// in the module each listed accessor starts with VORN_CALL_PROGRAM and so
// answers with the program's state. Where the program links no copy of an
// accessor (the render tool has no selector), the module keeps its own. Any
// other writable object of vorn code in a module is a second copy of program
// state: shell/registry/modules/module_state_allowed.txt names those a module
// may keep, and why, and a test fails on any other.
//
// Threads: the program's table is complete before main; a module adopts it in
// its entry, before any other code of the module runs.
#pragma once

namespace vorn {

enum class SharedCall : int {
    kGlobalLog,
    kSettings,
    kTheHost,
    kEngineHooks,
    kGetOutputRate,
    kSetOutputRate,
    kNoteOpenTaken,
    kSoundFormatRegistry,
    kCurrentSoundList,
    kSoundOutput,
    kOutputState,
    kDisplayMode,
    kHttpSettings,
    kProgramFolder,
    kFindAsset,
    kNamedMutex,
    kDirtyRects,
    kDisplay,
    kTextures,
    kSoundInfoCopy,
    kClock,
    kRenderer,
    kShownList,
    kDisplayShell,
    kSidePanel,
    kTextPainters,
    kVideoPictures,
    kMesh,
    kChannelBrightness,
    kDrawVisualizer,
    kLimitWaterfallHalves,
    kSelectorLockListing,
    kSelectorUnlockListing,
    kSelectorGetFolder,
    kSelectorSetFolder,
    kSelectorSortBy,
    kRegisterSelectorHandler,
    kRomFolders,
    kTrafficCounters,
    kWorkerAbandoned,
    kMetFailures,
    kCount
};

// What the program hands to a module's entry. `abi` and `count` say which
// table the program was built with.
struct ProgramHost {
    int abi;
    int count;
    void* const* calls;
};
inline constexpr int kProgramHostAbi = 1;

// This program's table.
const ProgramHost* ThisProgramHost();
// In a module: answer the listed accessors from `host` from now on. False
// (and nothing adopted) when the table has another shape.
bool AdoptProgramHost(const ProgramHost* host);
// The program's copy of accessor `id` in a module that adopted a table; null
// in the program itself and where the program has none.
void* ProgramCall(SharedCall id);

struct SharedCallRegistration {
    SharedCallRegistration(SharedCall id, void* call);
};

}  // namespace vorn

#define VORN_SHARE_CAT2(a, b) a##b
#define VORN_SHARE_CAT(a, b) VORN_SHARE_CAT2(a, b)
// Lists `fn`, a function of this file, in the program's table as `id`.
#define VORN_SHARE(id, fn)                                                           \
    static const ::vorn::SharedCallRegistration VORN_SHARE_CAT(s_shared_, __LINE__)( \
        ::vorn::SharedCall::id, reinterpret_cast<void*>(&fn))
// The first statement of a listed accessor `fn`: in a module, the program's
// copy answers (with the arguments that follow).
#define VORN_CALL_PROGRAM(id, fn, ...)                                                    \
    if (auto program_ =                                                                   \
            reinterpret_cast<decltype(&fn)>(::vorn::ProgramCall(::vorn::SharedCall::id))) \
    return program_(__VA_ARGS__)

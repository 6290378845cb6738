// SPDX-License-Identifier: MIT
#include "broadcast/gogo_encoder.h"

#include <mutex>
#include <string>
#include <vector>

#include "engine/io/debug_log.h"
#include "platform/dynamic_library.h"

namespace vorn {

namespace {

constexpr int kGogoRingBytes = 0x10000;
constexpr int kGogoFrameBytes = 4608;  // 1152 stereo frames of 16 bits

struct GogoBinding {
    DynamicLibrary library;
    MpgeInitializeWorkFn initializeWork = nullptr;
    MpgeSetConfigureFn setConfigure = nullptr;
    MpgeGetConfigureFn getConfigure = nullptr;
    MpgeDetectConfigureFn detectConfigure = nullptr;
    MpgeProcessFrameFn processFrame = nullptr;
    MpgeCloseCoderFn closeCoder = nullptr;
    MpgeEndCoderFn endCoder = nullptr;
    MpgeGetVersionFn getVersion = nullptr;
    MpgeGetUnitStatesFn getUnitStates = nullptr;
};

GogoBinding s_gogo;
std::mutex s_nameLock;
std::string s_libraryName = "libgogo.so";
// Why the last LoadGogoDll failed, for the log (the caster's set-up thread).
std::string s_loadProblem;
// The encoder whose output the callback collects (one at a time, see header).
std::vector<uint8_t>* s_output = nullptr;

void Unload() { s_gogo = GogoBinding{}; }

class GogoEncoder final : public Mp3Encoder {
public:
    ~GogoEncoder() override {
        // The last frame's output is discarded: nobody listens any more.
        s_output = nullptr;
        GogoInputRing().Free();
        GogoProcessFrame();
        GogoCloseCoder();
        GogoEndCoder();
    }

    EncoderKind Kind() const override { return EncoderKind::Gogo; }
    int FrameSize() const override { return m_frameSize; }

    std::span<const uint8_t> Encode(const int16_t* pcm, int frames) override {
        m_out.clear();
        if (!pcm || frames <= 0) return {};
        RingBuffer& ring = GogoInputRing();
        int32_t bytes = frames * 2 * m_channels;
        // A block that does not fit is dropped whole.
        if (bytes < ring.FreeBytes()) ring.Write(pcm, bytes);
        s_output = &m_out;
        while (ring.BufferedBytes() >= kGogoFrameBytes) {
            if (GogoProcessFrame() != 0) break;
        }
        s_output = nullptr;
        return {m_out.data(), m_out.size()};
    }

    std::span<const uint8_t> Flush() override { return {}; }

    int m_frameSize = 0;
    int m_channels = 2;
    std::vector<uint8_t> m_out;
};

}  // namespace

void SetGogoLibraryName(const std::string& name) {
    std::lock_guard<std::mutex> g(s_nameLock);
    s_libraryName = name;
}

std::string GogoLibraryName() {
    std::lock_guard<std::mutex> g(s_nameLock);
    return s_libraryName;
}

int LoadGogoDll() {
    if (!s_gogo.library.IsOpen()) {
        std::string name = GogoLibraryName();
        if (name.empty()) {
            s_loadProblem = "no library named";
            return 10;
        }
        if (!s_gogo.library.Open(name)) {
            s_loadProblem = s_gogo.library.Error();
            return 10;
        }
        const DynamicLibrary& h = s_gogo.library;
        s_gogo.initializeWork = h.Function<MpgeInitializeWorkFn>("MPGE_initializeWork");
        s_gogo.setConfigure = h.Function<MpgeSetConfigureFn>("MPGE_setConfigure");
        s_gogo.getConfigure = h.Function<MpgeGetConfigureFn>("MPGE_getConfigure");
        s_gogo.detectConfigure = h.Function<MpgeDetectConfigureFn>("MPGE_detectConfigure");
        s_gogo.processFrame = h.Function<MpgeProcessFrameFn>("MPGE_processFrame");
        s_gogo.closeCoder = h.Function<MpgeCloseCoderFn>("MPGE_closeCoder");
        s_gogo.endCoder = h.Function<MpgeEndCoderFn>("MPGE_endCoder");
        s_gogo.getVersion = h.Function<MpgeGetVersionFn>("MPGE_getVersion");
        s_gogo.getUnitStates = h.Function<MpgeGetUnitStatesFn>("MPGE_getUnitStates");
    }
    const GogoBinding& g = s_gogo;
    if (!g.initializeWork || !g.setConfigure || !g.getConfigure || !g.detectConfigure ||
        !g.processFrame || !g.endCoder || !g.getVersion || !g.getUnitStates) {
        s_loadProblem = "an entry point is missing";
        Unload();
        return 10;
    }
    const int result = static_cast<int>(g.initializeWork());
    if (result != 0) s_loadProblem = "MPGE_initializeWork answered " + std::to_string(result);
    return result;
}

bool IsGogoLoaded() { return s_gogo.library.IsOpen(); }

int GogoSetConfigure(unsigned long code, uintptr_t value1, uintptr_t value2) {
    return s_gogo.setConfigure ? static_cast<int>(s_gogo.setConfigure(code, value1, value2)) : -1;
}

int GogoGetConfigure(unsigned long code, void* out) {
    return s_gogo.getConfigure ? static_cast<int>(s_gogo.getConfigure(code, out)) : -1;
}

int GogoDetectConfigure() {
    return s_gogo.detectConfigure ? static_cast<int>(s_gogo.detectConfigure()) : -1;
}

int GogoProcessFrame() {
    return s_gogo.processFrame ? static_cast<int>(s_gogo.processFrame()) : -1;
}

int GogoCloseCoder() { return s_gogo.closeCoder ? static_cast<int>(s_gogo.closeCoder()) : -1; }

int GogoEndCoder() {
    if (!s_gogo.endCoder) return -1;
    int r = static_cast<int>(s_gogo.endCoder());
    if (r == 0) Unload();
    return r;
}

RingBuffer& GogoInputRing() {
    static RingBuffer s_ring;
    return s_ring;
}

MpgeResult GogoReadPcm(void* buffer, unsigned long size) {
    RingBuffer& ring = GogoInputRing();
    if (size > 0x7FFFFFFFul || ring.BufferedBytes() < static_cast<int32_t>(size)) return 1;
    ring.Read(buffer, static_cast<int32_t>(size));
    return 0;
}

MpgeResult GogoTakeOutput(void* data, unsigned long length) {
    if (s_output && data && length > 0) {
        const auto* p = static_cast<const uint8_t*>(data);
        s_output->insert(s_output->end(), p, p + length);
    }
    return 0;
}

std::unique_ptr<Mp3Encoder> CreateGogoEncoder(const EncoderConfig& c, bool* loaded) {
    *loaded = false;
    if (LoadGogoDll() != 0) {
        GlobalLog().Write("cast encoder: the GOGO library \"" + GogoLibraryName() +
                          "\" cannot be used (" + s_loadProblem + "); LAME encodes instead\n");
        return nullptr;
    }
    *loaded = true;
    MpgeInputCallback input{GogoReadPcm, ~0ul, c.inputBits, static_cast<unsigned long>(c.inputRate),
                            c.inputChannels};
    GogoSetConfigure(kMpgeInput, kMpgeUserFunc, reinterpret_cast<uintptr_t>(&input));
    GogoSetConfigure(kMpgeOutput, kMpgeUserFunc, reinterpret_cast<uintptr_t>(&GogoTakeOutput));
    GogoSetConfigure(kMpgeChannelMode, c.outputChannels == 1 ? 0 : 2, 0);
    GogoSetConfigure(kMpgeBitrate, static_cast<uintptr_t>(c.bitrate), 0);
    GogoSetConfigure(kMpgeOutputRate, static_cast<uintptr_t>(c.outputRate), 0);
    GogoSetConfigure(kMpgeQuality, static_cast<uintptr_t>(c.quality), 0);
    if (GogoDetectConfigure() != 0) {
        GogoEndCoder();
        return nullptr;
    }
    unsigned long frameSize = 0;
    GogoGetConfigure(kMpgeQueryFrameSize, &frameSize);
    auto e = std::make_unique<GogoEncoder>();
    e->m_frameSize = static_cast<int>(frameSize);
    e->m_channels = c.inputChannels == 1 ? 1 : 2;
    if (!GogoInputRing().Allocate(kGogoRingBytes, true)) return nullptr;
    return e;
}

}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "broadcast/gogo_encoder.h"

#include <mutex>
#include <string>
#include <vector>

#include "engine/io/debug_log.h"
#include "engine/io/ring_buffer.h"
#include "platform/dynamic_library.h"

namespace vorn {

namespace {

constexpr int kGogoRingBytes = 0x10000;
constexpr int kGogoFrameBytes = 4608;  // 1152 stereo frames of 16 bits

}  // namespace

// The one owner of the GOGO library's state (see the header).
class GogoLibrary {
public:
    static GogoLibrary& Instance() {
        static GogoLibrary s_library;
        return s_library;
    }

    void SetName(const std::string& name) {
        std::lock_guard<std::mutex> g(m_nameLock);
        m_name = name;
    }
    std::string Name() const {
        std::lock_guard<std::mutex> g(m_nameLock);
        return m_name;
    }
    bool IsLoaded() const { return m_binding.library.IsOpen(); }
    int RingBytes() const { return m_ring.buffer ? m_ring.size : 0; }

    // 0 on success; 10 when the library cannot be loaded or lacks an entry
    // point (every one but MPGE_closeCoder is needed); otherwise
    // MPGE_initializeWork's result.
    int Load();
    // Why the last Load failed, for the log.
    const std::string& LoadProblem() const { return m_loadProblem; }
    int SetConfigure(unsigned long code, uintptr_t value1, uintptr_t value2) {
        return m_binding.setConfigure
                   ? static_cast<int>(m_binding.setConfigure(code, value1, value2))
                   : -1;
    }
    int GetConfigure(unsigned long code, void* out) {
        return m_binding.getConfigure ? static_cast<int>(m_binding.getConfigure(code, out)) : -1;
    }
    int DetectConfigure() {
        return m_binding.detectConfigure ? static_cast<int>(m_binding.detectConfigure()) : -1;
    }
    int ProcessFrame() {
        return m_binding.processFrame ? static_cast<int>(m_binding.processFrame()) : -1;
    }
    int CloseCoder() {
        return m_binding.closeCoder ? static_cast<int>(m_binding.closeCoder()) : -1;
    }
    // MPGE_endCoder; a result of 0 also unloads the library.
    int EndCoder();

    bool AllocateRing() { return m_ring.Allocate(kGogoRingBytes, true); }
    void FreeRing() { m_ring.Free(); }
    // Queues a block for the library (dropped whole when it does not fit),
    // then lets the library encode every whole frame into `out`.
    void Encode(const int16_t* pcm, int32_t bytes, std::vector<uint8_t>* out);
    // Encodes what is left and discards it: nobody listens any more.
    void Finish() {
        m_output = nullptr;
        m_ring.Free();
        ProcessFrame();
        CloseCoder();
        EndCoder();
    }

    // The library's callbacks.
    static MpgeResult ReadPcm(void* buffer, unsigned long size);
    static MpgeResult TakeOutput(void* data, unsigned long length);

private:
    struct Binding {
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

    GogoLibrary() = default;
    void Unload() { m_binding = Binding{}; }

    Binding m_binding;
    mutable std::mutex m_nameLock;  // the name only
    std::string m_name = "libgogo.so";
    std::string m_loadProblem;
    RingBuffer m_ring;
    // The encoder's output while it encodes (one at a time, see the header).
    std::vector<uint8_t>* m_output = nullptr;
};

int GogoLibrary::Load() {
    if (!m_binding.library.IsOpen()) {
        std::string name = Name();
        if (name.empty()) {
            m_loadProblem = "no library named";
            return 10;
        }
        if (!m_binding.library.Open(name)) {
            m_loadProblem = m_binding.library.Error();
            return 10;
        }
        const DynamicLibrary& h = m_binding.library;
        m_binding.initializeWork = h.Function<MpgeInitializeWorkFn>("MPGE_initializeWork");
        m_binding.setConfigure = h.Function<MpgeSetConfigureFn>("MPGE_setConfigure");
        m_binding.getConfigure = h.Function<MpgeGetConfigureFn>("MPGE_getConfigure");
        m_binding.detectConfigure = h.Function<MpgeDetectConfigureFn>("MPGE_detectConfigure");
        m_binding.processFrame = h.Function<MpgeProcessFrameFn>("MPGE_processFrame");
        m_binding.closeCoder = h.Function<MpgeCloseCoderFn>("MPGE_closeCoder");
        m_binding.endCoder = h.Function<MpgeEndCoderFn>("MPGE_endCoder");
        m_binding.getVersion = h.Function<MpgeGetVersionFn>("MPGE_getVersion");
        m_binding.getUnitStates = h.Function<MpgeGetUnitStatesFn>("MPGE_getUnitStates");
    }
    const Binding& g = m_binding;
    if (!g.initializeWork || !g.setConfigure || !g.getConfigure || !g.detectConfigure ||
        !g.processFrame || !g.endCoder || !g.getVersion || !g.getUnitStates) {
        m_loadProblem = "an entry point is missing";
        Unload();
        return 10;
    }
    const int result = static_cast<int>(g.initializeWork());
    if (result != 0) m_loadProblem = "MPGE_initializeWork answered " + std::to_string(result);
    return result;
}

int GogoLibrary::EndCoder() {
    if (!m_binding.endCoder) return -1;
    int r = static_cast<int>(m_binding.endCoder());
    if (r == 0) Unload();
    return r;
}

void GogoLibrary::Encode(const int16_t* pcm, int32_t bytes, std::vector<uint8_t>* out) {
    if (bytes < m_ring.FreeBytes()) m_ring.Write(pcm, bytes);
    m_output = out;
    while (m_ring.BufferedBytes() >= kGogoFrameBytes) {
        if (ProcessFrame() != 0) break;
    }
    m_output = nullptr;
}

MpgeResult GogoLibrary::ReadPcm(void* buffer, unsigned long size) {
    RingBuffer& ring = Instance().m_ring;
    if (size > 0x7FFFFFFFul || ring.BufferedBytes() < static_cast<int32_t>(size)) return 1;
    ring.Read(buffer, static_cast<int32_t>(size));
    return 0;
}

MpgeResult GogoLibrary::TakeOutput(void* data, unsigned long length) {
    std::vector<uint8_t>* output = Instance().m_output;
    if (output && data && length > 0) {
        const auto* p = static_cast<const uint8_t*>(data);
        output->insert(output->end(), p, p + length);
    }
    return 0;
}

namespace {

class GogoEncoder final : public Mp3Encoder {
public:
    ~GogoEncoder() override { GogoLibrary::Instance().Finish(); }

    EncoderKind Kind() const override { return EncoderKind::Gogo; }
    int FrameSize() const override { return m_frameSize; }

    std::span<const uint8_t> Encode(const int16_t* pcm, int frames) override {
        m_out.clear();
        if (!pcm || frames <= 0) return {};
        GogoLibrary::Instance().Encode(pcm, frames * 2 * m_channels, &m_out);
        return {m_out.data(), m_out.size()};
    }

    std::span<const uint8_t> Flush() override { return {}; }

    int m_frameSize = 0;
    int m_channels = 2;
    std::vector<uint8_t> m_out;
};

}  // namespace

void SetGogoLibraryName(const std::string& name) { GogoLibrary::Instance().SetName(name); }
bool IsGogoLoaded() { return GogoLibrary::Instance().IsLoaded(); }
int GogoInputRingBytes() { return GogoLibrary::Instance().RingBytes(); }

std::unique_ptr<Mp3Encoder> CreateGogoEncoder(const EncoderConfig& c, bool* loaded) {
    GogoLibrary& gogo = GogoLibrary::Instance();
    *loaded = false;
    if (gogo.Load() != 0) {
        GlobalLog().Write("cast encoder: the GOGO library \"" + gogo.Name() +
                          "\" cannot be used (" + gogo.LoadProblem() + "); LAME encodes instead\n");
        return nullptr;
    }
    *loaded = true;
    MpgeInputCallback input{&GogoLibrary::ReadPcm, ~0ul, c.inputBits,
                            static_cast<unsigned long>(c.inputRate), c.inputChannels};
    gogo.SetConfigure(kMpgeInput, kMpgeUserFunc, reinterpret_cast<uintptr_t>(&input));
    gogo.SetConfigure(kMpgeOutput, kMpgeUserFunc,
                      reinterpret_cast<uintptr_t>(&GogoLibrary::TakeOutput));
    gogo.SetConfigure(kMpgeChannelMode, c.outputChannels == 1 ? 0 : 2, 0);
    gogo.SetConfigure(kMpgeBitrate, static_cast<uintptr_t>(c.bitrate), 0);
    gogo.SetConfigure(kMpgeOutputRate, static_cast<uintptr_t>(c.outputRate), 0);
    gogo.SetConfigure(kMpgeQuality, static_cast<uintptr_t>(c.quality), 0);
    if (gogo.DetectConfigure() != 0) {
        gogo.EndCoder();
        return nullptr;
    }
    unsigned long frameSize = 0;
    gogo.GetConfigure(kMpgeQueryFrameSize, &frameSize);
    auto e = std::make_unique<GogoEncoder>();
    e->m_frameSize = static_cast<int>(frameSize);
    e->m_channels = c.inputChannels == 1 ? 1 : 2;
    if (!gogo.AllocateRing()) return nullptr;
    return e;
}

}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "tests/kit/synth_format.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "engine/sound_format_registry.h"
#include "engine/sound_list.h"

namespace vorn::kit {

namespace {

std::mutex s_lock;
struct Entry {
    SynthConfig cfg;
    int reportedLengthMs = -2;
};
std::map<std::string, Entry> s_configs;
std::map<std::string, int> s_creates;

// Create has no path; Open does. The source takes its configuration at Open.
class CatalogSynth final : public XSoundFile {
public:
    bool Init(int rate, int bits, int channels) override {
        m_rate = rate;
        m_bits = bits;
        m_channels = channels;
        return true;
    }
    bool Open(const char* path) override {
        SynthConfig cfg;
        {
            std::lock_guard<std::mutex> g(s_lock);
            auto it = s_configs.find(path);
            if (it != s_configs.end()) {
                cfg = it->second.cfg;
                m_reportedLength = it->second.reportedLengthMs;
            }
            ++s_creates[path];
        }
        m_titleList = cfg.titleList;
        m_playTitle = cfg.playTitle;
        m_synth = std::make_unique<SynthSource>(cfg);
        return m_synth->Init(m_rate, m_bits, m_channels) && m_synth->Open(path);
    }
    bool GetFormat(int& rate, int& bits, int& channels) override {
        return m_synth && m_synth->GetFormat(rate, bits, channels);
    }
    void Close() override {
        if (m_synth) m_synth->Close();
    }
    int Render(void* buffer, int bytes) override {
        // The list knows this object, not the synth inside it.
        if (m_titleList) m_titleList->SetSourceTitle(this, m_playTitle);
        m_titleList = nullptr;
        return m_synth ? m_synth->Render(buffer, bytes) : 0;
    }
    bool GetInfo(SoundInfo* info) override {
        if (!m_synth || !m_synth->GetInfo(info)) return false;
        if (m_reportedLength != -2) info->lengthMs = m_reportedLength;
        return true;
    }
    int Control(int code, int a, int b) override {
        return m_synth ? m_synth->Control(code, a, b) : 0;
    }

private:
    std::unique_ptr<SynthSource> m_synth;
    int m_rate = 44100, m_bits = 16, m_channels = 2;
    int m_reportedLength = -2;
    SoundList* m_titleList = nullptr;
    std::string m_playTitle;
};

bool MatchSyn(const char* names) { return NameHasExtension(names, ".syn"); }
XSoundFile* CreateSyn() { return new CatalogSynth; }

}  // namespace

void InstallSynthFormats() {
    // Installed again whenever a test replaced the registry in between.
    static std::mutex s_installLock;
    std::lock_guard<std::mutex> g(s_installLock);
    for (const SoundFormatEntry& e : SoundFormatRegistry())
        if (e.create == CreateSyn) return;
    SoundFormatEntry lists = BuiltinFormatEntries()[kFormatPlayList];
    lists.create = CreateSoundList;
    AddSoundFormat(lists);
    AddSoundFormat({MatchSyn, CreateSyn, nullptr, nullptr});
}

void SetSynth(const std::string& path, const SynthConfig& cfg, int reportedLengthMs) {
    std::lock_guard<std::mutex> g(s_lock);
    s_configs[path] = Entry{cfg, reportedLengthMs};
}

void ClearSynths() {
    std::lock_guard<std::mutex> g(s_lock);
    s_configs.clear();
    s_creates.clear();
}

int SynthCreateCount(const std::string& path) {
    std::lock_guard<std::mutex> g(s_lock);
    auto it = s_creates.find(path);
    return it == s_creates.end() ? 0 : it->second;
}

std::vector<int16_t> SynthSamples(const SynthConfig& cfg, int64_t from, int frames) {
    SynthSource src(cfg);
    src.Init(cfg.rate, 16, 2);
    src.Open("reference");
    std::vector<int16_t> skip(8192);
    while (from > 0) {
        int n = static_cast<int>(from < 4096 ? from : 4096);
        src.Render(skip.data(), n * 4);
        from -= n;
    }
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0);
    src.Render(out.data(), frames * 4);
    return out;
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
    for (int i = 0; i < ms; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

SoundStartOptions ManualOutputOptions() {
    SoundStartOptions opt;
    opt.device.backend = AudioBackend::Null;
    opt.device.clock = AudioClock::Manual;
    opt.fromEnvironment = false;
    opt.startThread = false;
    return opt;
}

}  // namespace vorn::kit

// SPDX-License-Identifier: MIT
// The WAV sink: everything played goes to a 16-bit stereo WAV file. A
// re-creation at another rate finishes the file and starts the next one
// ("name-1.wav", "name-2.wav", ...), since one WAV file holds one rate.
#include <cstdio>
#include <cstring>

#include "platform/audio_output_backends.h"
#include "platform/audio_output_clocked.h"
#include "platform/wav_header.h"

namespace vorn {

namespace {

// RIFF sizes are 32-bit: stop writing well before 4 GB.
constexpr uint32_t kMaxDataBytes = 0xFFFFFFFFu - 4096u;

class WavSinkOutput final : public ClockedAudioOutput {
public:
    WavSinkOutput(AudioClock clock, std::string path)
        : ClockedAudioOutput(clock), m_path(std::move(path)) {}
    ~WavSinkOutput() override { CloseFile(); }
    const char* Name() const override { return "wav"; }

    bool Create(int rate) override {
        CloseFile();
        if (!ClockedAudioOutput::Create(rate)) return false;
        std::string path = m_path;
        if (m_files > 0) {
            size_t dot = path.rfind('.');
            size_t slash = path.rfind('/');
            std::string suffix = "-" + std::to_string(m_files);
            if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                path.insert(dot, suffix);
            else
                path += suffix;
        }
        m_file = fopen(path.c_str(), "wb");
        if (!m_file) {
            m_error = "cannot create " + path;
            Release();
            return false;
        }
        ++m_files;
        m_dataBytes = 0;
        WriteHeader();
        return true;
    }

    void Release() override {
        CloseFile();
        ClockedAudioOutput::Release();
    }

protected:
    void OnPlayed(const uint8_t* data, int32_t bytes) override {
        ClockedAudioOutput::OnPlayed(data, bytes);
        if (!m_file || bytes <= 0 || m_dataBytes + static_cast<uint32_t>(bytes) > kMaxDataBytes)
            return;
        if (fwrite(data, 1, static_cast<size_t>(bytes), m_file) == static_cast<size_t>(bytes))
            m_dataBytes += static_cast<uint32_t>(bytes);
    }

private:
    void WriteHeader() {
        const auto h = MakeWavHeader(m_rate, 2, 16, m_dataBytes);
        fseek(m_file, 0, SEEK_SET);
        fwrite(h.data(), 1, h.size(), m_file);
        fseek(m_file, 0, SEEK_END);
    }

    void CloseFile() {
        if (!m_file) return;
        WriteHeader();
        fclose(m_file);
        m_file = nullptr;
    }

    std::string m_path;
    FILE* m_file = nullptr;
    uint32_t m_dataBytes = 0;
    int m_files = 0;
};

}  // namespace

std::unique_ptr<AudioOutputDevice> MakeWavSinkOutput(AudioClock clock, const std::string& path) {
    return std::make_unique<WavSinkOutput>(clock, path);
}

}  // namespace vorn

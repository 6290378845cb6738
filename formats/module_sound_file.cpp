// SPDX-License-Identifier: MIT
#include "formats/module_sound_file.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <libopenmpt/libopenmpt.hpp>
#include <libopenmpt/libopenmpt_ext.hpp>
#include <new>
#include <ostream>
#include <streambuf>
#include <vector>

#include "display/analysers.h"
#include "display/panel_draw.h"
#include "engine/host.h"
#include "engine/io/debug_log.h"
#include "engine/io/whole_file.h"
#include "engine/sound_file_base.h"
#include "formats/adapter_common.h"
#include "formats/module_damage.h"
#include "platform/text.h"

namespace vorn {

namespace {

constexpr size_t kTitleProbeBytes = 128;
constexpr int kSeekWaitMs = 100;

// Keeps the first lines the library logs (it logs while loading and, rarely,
// while playing); the rest is dropped.
class LogBuffer : public std::streambuf {
public:
    static constexpr size_t kKeep = 4096;
    std::string text;

protected:
    int overflow(int c) override {
        if (c != EOF && text.size() < kKeep) text.push_back(static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (text.size() < kKeep)
            text.append(s, std::min<size_t>(static_cast<size_t>(n), kKeep - text.size()));
        return n;
    }
};

// Text from `from` up to a 0x1A byte, a NUL or the end of the bytes read.
std::string HeaderText(const uint8_t* data, size_t size, size_t from, size_t limit = SIZE_MAX) {
    std::string text;
    for (size_t i = from; i < size && text.size() < limit; ++i) {
        if (data[i] == 0x1A || data[i] == 0) break;
        text.push_back(static_cast<char>(data[i]));
    }
    return text;
}

bool EndsWithNoCase(const char* s, const char* suffix) {
    const size_t n = strlen(s), m = strlen(suffix);
    return n >= m && strcasecmp(s + n - m, suffix) == 0;
}

// The channel count lowered past trailing channels that have no name and no
// cell in any pattern: many formats declare more channels than a song uses.
// The look is bounded (a channel not seen through counts as used).
int ShownChannels(const openmpt::module& m, int channels) {
    const std::vector<std::string> names = m.get_channel_names();
    const int patterns = m.get_num_patterns();
    int64_t budget = 4'000'000;  // cells read
    auto used = [&](int c) {
        if (size_t(c) < names.size() && !names[size_t(c)].empty()) return true;
        for (int p = 0; p < patterns; ++p)
            for (int row = 0, rows = m.get_pattern_num_rows(p); row < rows; ++row) {
                if (--budget < 0) return true;
                for (int what :
                     {openmpt::module::command_note, openmpt::module::command_instrument,
                      openmpt::module::command_volumeffect, openmpt::module::command_effect})
                    if (m.get_pattern_row_channel_command(p, row, c, what)) return true;
            }
        return false;
    };
    while (channels > 0 && !used(channels - 1)) --channels;
    return channels;
}

}  // namespace

class ModuleLogStream : public std::ostream {
public:
    ModuleLogStream() : std::ostream(&m_buffer) {}
    const std::string& text() const { return m_buffer.text; }

private:
    LogBuffer m_buffer;
};

std::string ModuleHeaderTitle(const uint8_t* data, size_t size, const char* fullPath) {
    if (!data) return {};
    size = std::min(size, kTitleProbeBytes);
    std::string text;
    if (size >= 16 && memcmp(data, "Extended Module:", 16) == 0)
        text = HeaderText(data, size, 16);
    else if (size >= 48 && memcmp(data + 44, "SCRM", 4) == 0)
        text = HeaderText(data, size, 0);
    else if (size >= 4 && memcmp(data, "IMPM", 4) == 0)
        text = HeaderText(data, size, 4);
    else if (fullPath && EndsWithNoCase(fullPath, ".mod"))
        text = HeaderText(data, size, 0, 32);
    if (text == "0x1a") text.clear();
    // Trackers pad names with blanks, and the XM name follows one.
    const size_t first = text.find_first_not_of(' ');
    text = first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(' ') - first + 1);
    return LegacyToUtf8(text);
}

bool ProbeModuleTitle(const char* fullPath, int, char* title) {
    if (!fullPath || !title) return true;
    uint8_t head[kTitleProbeBytes];
    const long got = ReadFilePrefix(fullPath, head, sizeof head);
    if (got <= 0) return true;
    const size_t size = static_cast<size_t>(got);
    const bool known = (size >= 16 && memcmp(head, "Extended Module:", 16) == 0) ||
                       (size >= 48 && memcmp(head + 44, "SCRM", 4) == 0) ||
                       (size >= 4 && memcmp(head, "IMPM", 4) == 0) ||
                       EndsWithNoCase(fullPath, ".mod");
    if (known) CopyToField(title, 256, ModuleHeaderTitle(head, size, fullPath));
    return true;
}

XSoundFile* CreateModuleSoundFile() { return new (std::nothrow) ModuleSoundFile(); }

ModuleSoundFile::ModuleSoundFile() { SetClockRate(kRate); }

ModuleSoundFile::~ModuleSoundFile() { Close(); }

bool ModuleSoundFile::Init(int, int, int) {
    // The library renders at the rate of each read call: always kRate here.
    return true;
}

bool ModuleSoundFile::GetFormat(int& rate, int&, int&) {
    rate = kRate;
    return true;
}

void ModuleSoundFile::Close() {
    m_view.Detach();
    std::lock_guard lock(m_mutex);
    m_interactive = nullptr;
    m_module.reset();
}

bool ModuleSoundFile::Open(const char* fullPath) {
    Close();
    if (!fullPath) return false;
    std::vector<uint8_t> data;
    if (!ReadWholeVFile(fullPath, 1, kMaxFileBytes, &data)) return false;
    if (!OpenImage(data.data(), data.size())) {
        GlobalLog().Write(std::string("module: not a module the library reads: ") + fullPath +
                          "\n");
        return false;
    }
    if (m_damaged) {
        // It plays what it holds; the user hears why it sounds thin.
        GlobalLog().Write(std::string("module: damaged or cut short: ") + fullPath + "\n");
        const char* name = strrchr(fullPath, '>');
        if (!name) name = strrchr(fullPath, '/');
        name = name ? name + 1 : fullPath;
        TheHost().ReportFailure(std::string("damaged: ") + name);
    }
    return true;
}

bool ModuleSoundFile::OpenImage(const uint8_t* data, size_t size) {
    Close();
    if (!data || size == 0) return false;
    m_log = std::make_unique<ModuleLogStream>();
    m_damaged = false;
    std::unique_ptr<openmpt::module_ext> module;
    openmpt::ext::interactive2* interactive = nullptr;
    ModuleViewInfo info;
    double length = 0;
    std::string title;
    try {
        module = std::make_unique<openmpt::module_ext>(data, size, *m_log);
        // Songs repeat without end; the play list moves on at the length.
        module->set_repeat_count(-1);
        length = module->get_duration_seconds();
        title = module->get_metadata("title");
        interactive = static_cast<openmpt::ext::interactive2*>(
            module->get_interface(openmpt::ext::interactive2_id));
        info.channels = module->get_num_channels();
        info.shownChannels = ShownChannels(*module, info.channels);
        const std::string type = module->get_metadata("type");
        info.noVolumeColumn = type == "mod" || type == "med";
        std::vector<std::string> names = module->get_instrument_names();
        if (names.empty()) names = module->get_sample_names();
        info.names.reserve(names.size() + 1);
        info.names.push_back(title);
        for (std::string& n : names) info.names.push_back(std::move(n));
    } catch (const std::exception&) {
        return false;
    }
    const bool damaged = ModuleImageTruncated(data, size) || ModuleLogSaysDamaged(m_log->text());
    {
        std::lock_guard lock(m_mutex);
        m_damaged = damaged;
        m_module = std::move(module);
        m_interactive = interactive;
        m_channels = info.channels;
        m_lengthSeconds = std::isfinite(length) && length > 0 ? length : 0;
        m_title = std::move(title);
        SetClockFrames(0);
        PublishPlayState();
    }
    m_view.Attach(m_module.get(), &m_playState, std::move(info));
    return true;
}

// Sound thread (or a seek), under the instance mutex.
void ModuleSoundFile::PublishPlayState() {
    if (!m_module) return;
    constexpr auto kOrder = std::memory_order_relaxed;
    m_playState.order.store(m_module->get_current_order(), kOrder);
    m_playState.pattern.store(m_module->get_current_pattern(), kOrder);
    m_playState.row.store(m_module->get_current_row(), kOrder);
    m_playState.speed.store(m_module->get_current_speed(), kOrder);
    m_playState.tempo.store(m_module->get_current_tempo(), kOrder);
    const int n = std::min(m_channels, ModulePlayState::kChannels);
    for (int c = 0; c < n; ++c) {
        const size_t i = static_cast<size_t>(c);
        m_playState.vuLeft[i].store(
            static_cast<int>(m_module->get_current_channel_vu_left(c) * 1000), kOrder);
        m_playState.vuRight[i].store(
            static_cast<int>(m_module->get_current_channel_vu_right(c) * 1000), kOrder);
        if (m_interactive)
            m_playState.pan[i].store(static_cast<int>(m_interactive->get_channel_panning(c) * 1000),
                                     kOrder);
    }
}

int ModuleSoundFile::Render(void* buffer, int bytes) {
    if (!buffer || bytes <= 0) return 0;
    AdvanceClock(bytes / 4);
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock() || !m_module) {
        memset(buffer, 0, static_cast<size_t>(bytes));
        return bytes;
    }
    const int whole = formats::WholeFrameBytes(bytes);
    size_t got = 0;
    try {
        got = m_module->read_interleaved_stereo(kRate, static_cast<size_t>(whole / 4),
                                                static_cast<int16_t*>(buffer));
        PublishPlayState();
    } catch (const std::exception&) {
        got = 0;  // the library gave up on this song: it ends here
    }
    const int wanted = whole - static_cast<int>(got) * 4;
    return formats::FinishRender(static_cast<char*>(buffer) + got * 4, bytes, whole, wanted);
}

bool ModuleSoundFile::GetInfo(SoundInfo* info) {
    if (!info) return false;
    info->size = kSoundInfoSize;
    CopyToField(info->format, sizeof info->format, "modplug");
    CopyToField(info->title, sizeof info->title, m_title);
    info->artist[0] = '\0';
    info->comment[0] = '\0';
    info->lengthMs =
        static_cast<int32_t>(std::min<int64_t>(std::llround(m_lengthSeconds * 1000), INT32_MAX));
    return true;
}

int ModuleSoundFile::OnSeek(int ms) {
    const int64_t length = std::llround(m_lengthSeconds * 1000);
    const int64_t target = std::clamp<int64_t>(ms, 0, std::max<int64_t>(length, 0));
    TimedLock lock(m_mutex, kSeekWaitMs);
    if (!lock || !m_module) return 0;
    try {
        m_module->set_position_seconds(static_cast<double>(target) / 1000.0);
        PublishPlayState();
    } catch (const std::exception&) {
        return 0;
    }
    // The shown position keeps the time asked for, even past the end.
    SetPositionFrames(length > 0 ? int64_t{std::max(ms, 0)} * kRate / 1000 : 0);
    m_view.Invalidate();
    return 1;
}

int ModuleSoundFile::OnControl(int code, int, int) { return code == kUserCommand ? 1 : 0; }

void ModuleSoundFile::Draw() { DrawView(0); }

int ModuleSoundFile::DrawView(int viewCode) {
    if (static_cast<uint32_t>(viewCode) & kViewCovered) return 0;
    PatternView::SetChannelPanel(1);
    PatternView::SetPatternPanel(1);
    auto rect = [](int x, int y, int w, int h) { return ScreenRect{x, y, x + w, y + h}; };
    switch (viewCode) {
        case 0:
            m_view.SetRects(rect(0, 32, 1024, 192), rect(0, 232, 1024, 400));
            DrawVisualizer(0, 0, -1);
            break;
        case 1:
            m_view.SetRects(rect(0, 32, 1024, 384), rect(0, 424, 1024, 208));
            DrawVisualizer(0, 0, -1);
            break;
        case 2:
            m_view.SetRects(rect(0, 32, 1024, 96), rect(0, 136, 512, 496));
            LimitWaterfallHalves(2);
            DrawVisualizer(0, 0, 128);
            break;
        default:
            return 0;
    }
    if (TakeRedraw()) m_view.Invalidate();
    m_view.Draw();
    return kDrewWholeView;
}

}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "formats/mdx/mdx_sound_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/host.h"
#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/io/whole_file.h"
#include "formats/mdx/lzx.h"
#include "formats/mdx/mdc_converter.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vorn {

namespace {

constexpr size_t kMaxTitle = 512;
constexpr size_t kProbeBytes = 128;

void PutWord(std::vector<uint8_t>& v, size_t at, size_t value) {
    v[at] = static_cast<uint8_t>((value >> 8) & 0xFF);
    v[at + 1] = static_cast<uint8_t>(value & 0xFF);
}

// Header, then `text` and its NUL at 8, padded so that the data starts even.
std::vector<uint8_t> DriverImage(const std::string& text, const uint8_t* data, size_t size,
                                 int word1, size_t word3) {
    size_t offset = 8 + text.size() + 1;
    offset += offset & 1;
    if (offset > 0xFFFF) return {};
    std::vector<uint8_t> image(offset, 0);
    PutWord(image, 2, static_cast<size_t>(word1));
    PutWord(image, 4, offset);
    PutWord(image, 6, word3);
    memcpy(image.data() + 8, text.data(), text.size());
    image.insert(image.end(), data, data + size);
    return image;
}

// The data unpacked when it is "LZX " packed, else as it is; false when a
// packed block does not unpack.
bool Unpacked(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    if (mdx::LzxUnpackedSize(data, size) != 0) return mdx::LzxUnpackToVector(data, size, out);
    out->assign(data, data + size);
    return true;
}

// A PDX file name from the song stays inside the song's folder.
bool SafeFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\>") == std::string::npos;
}

}  // namespace

std::vector<uint8_t> BuildMdxDriverImage(const std::string& title, const uint8_t* body,
                                         size_t bodySize, bool withPdx) {
    return DriverImage(title, body, bodySize, withPdx ? 0 : 0xFFFF, 8);
}

std::vector<uint8_t> BuildPdxDriverImage(const std::string& name, const uint8_t* pdx,
                                         size_t pdxSize) {
    return DriverImage(name, pdx, pdxSize, 0, name.size() + 1);
}

MdxSoundFile::MdxSoundFile() : SoundFileBase(Overlap::kNever) {}
MdxSoundFile::~MdxSoundFile() { Close(); }

bool MdxSoundFile::Init(int rate, int, int) {
    ResetClock(rate > 0 ? rate : kRate);
    m_lines.fill(DisplayDelayLine{});
    m_level.fill(0);
    return true;
}

bool MdxSoundFile::GetFormat(int& rate, int& bits, int& channels) {
    rate = kRate;
    bits = 16;
    channels = 2;
    return true;
}

void MdxSoundFile::Close() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_driver) m_driver->End();
    m_driver.reset();
}

bool MdxSoundFile::Open(const char* fullPath) {
    m_viewPosition = 0;
    if (!fullPath) return false;
    std::vector<uint8_t> data;
    if (!ReadWholeVFile(fullPath, 1, kMaxFileBytes, &data)) return false;
    std::string folder(strlen(fullPath) + 1, '\0');
    folder.resize(static_cast<size_t>(
        GetFolderPart(folder.data(), fullPath, static_cast<int>(folder.size()))));
    return OpenImage(data.data(), data.size(), folder);
}

bool MdxSoundFile::OpenImage(const uint8_t* data, size_t size, const std::string& folder) {
    Close();
    if (!data || size <= 24) return false;
    std::vector<uint8_t> converted;
    if (memcmp(data, "MDC\x1A", 4) == 0) {
        converted = mdx::ConvertMdcToMdx(data, size);
        if (converted.size() < 25) return false;
        data = converted.data();
        size = converted.size();
    }
    // Title: up to the first line end, of text bytes only.
    size_t end = 0;
    while (end < size && data[end] != '\r' && data[end] != '\n') {
        const uint8_t b = data[end];
        if (b != 0x1B && b < 0x20) return false;
        ++end;
    }
    if (end >= size) return false;
    const uint8_t* eof = static_cast<const uint8_t*>(memchr(data + end, 0x1A, size - end));
    if (!eof) return false;
    const size_t nameAt = static_cast<size_t>(eof - data) + 1;
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data + nameAt, 0, size - nameAt));
    if (!nul) return false;
    const size_t bodyAt = static_cast<size_t>(nul - data) + 1;
    const std::string rawTitle(reinterpret_cast<const char*>(data), std::min(end, kMaxTitle));
    const std::string pdxName(reinterpret_cast<const char*>(data + nameAt),
                              std::min<size_t>(bodyAt - 1 - nameAt, kMaxTitle));

    // The PDX bank: folder + name, then folder + name + ".pdx"; each also
    // without regard to case, as the songs come from a case-blind system.
    std::vector<uint8_t> pdx;
    const std::string name = Cp932TextToUtf8(pdxName);
    if (!folder.empty() && SafeFileName(name)) {
        std::vector<uint8_t> file;
        auto read = [&](const std::string& wanted) {
            if (ReadWholeVFile(folder + wanted, 8, kMaxFileBytes, &file)) return true;
            const auto found = FindFileIgnoringCase(folder, wanted);
            return found && ReadWholeVFile(folder + *found, 8, kMaxFileBytes, &file);
        };
        if (read(name) || read(name + ".pdx")) {
            if (!Unpacked(file.data(), file.size(), &pdx)) pdx.clear();
        }
        if (pdx.empty()) {
            GlobalLog().Write("mdx: the PDX bank " + name + " is missing or damaged\n");
            TheHost().ReportFailure("missing bank: " + name);
        }
    }
    std::vector<uint8_t> body;
    if (!Unpacked(data + bodyAt, size - bodyAt, &body)) return false;

    const std::vector<uint8_t> mdxImage =
        BuildMdxDriverImage(rawTitle, body.data(), body.size(), !pdx.empty());
    const std::vector<uint8_t> pdxImage =
        pdx.empty() ? std::vector<uint8_t>{} : BuildPdxDriverImage(pdxName, pdx.data(), pdx.size());
    if (mdxImage.empty()) return false;

    std::unique_ptr<mdx::MdxDriver> driver(new (std::nothrow) mdx::MdxDriver());
    if (!driver || !driver->Start(kRate, 0, 2 * mdxImage.size(), 2 * pdxImage.size()) ||
        !driver->Play(mdxImage.data(), mdxImage.size(), pdxImage.data(), pdxImage.size()))
        return false;
    if (!pdx.empty() && body.size() >= 4) {
        const size_t first = size_t(body[2] << 8 | body[3]);
        if (first < body.size() && body[first] == 0xE8) driver->SetPcm8(true);
    }
    m_lengthMs = mdx::MdxDriver::MeasurePlayTime(mdxImage.data(), mdxImage.size(), kMeasureLoops);
    m_title = LegacyToUtf8(rawTitle);
    m_hasPdx = !pdx.empty();
    m_ticks = 0;
    m_work = {};
    m_opm = {};
    m_lines.fill(DisplayDelayLine{});
    m_level.fill(0);
    std::lock_guard<std::mutex> lock(m_lock);
    m_driver = std::move(driver);
    return true;
}

int MdxSoundFile::Render(void* buffer, int bytes) {
    if (!buffer || bytes <= 0) return 0;
    const int frames = bytes / 4;
    AdvanceClock(frames);
    std::unique_lock<std::mutex> lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock() || !m_driver) {
        memset(buffer, 0, static_cast<size_t>(bytes));
        return bytes;
    }
    m_driver->Render(static_cast<int16_t*>(buffer), frames);
    if (bytes > frames * 4)
        memset(static_cast<char*>(buffer) + frames * 4, 0, static_cast<size_t>(bytes - frames * 4));
    m_ticks.store(m_driver->playTicks(), std::memory_order_relaxed);
    return bytes;
}

bool MdxSoundFile::GetInfo(SoundInfo* info) {
    if (!info) return false;
    info->size = kSoundInfoSize;
    CopyToField(info->format, sizeof info->format, "mxdrv2.06");
    CopyToField(info->title, sizeof info->title, m_title);
    info->artist[0] = '\0';
    info->comment[0] = '\0';
    info->lengthMs = m_lengthMs;
    return true;
}

int MdxSoundFile::PositionMs() const {
    const uint64_t ticks = m_ticks.load(std::memory_order_relaxed);
    m_viewPosition.store(static_cast<int64_t>(ticks * 441 / 10), std::memory_order_relaxed);
    return static_cast<int>(std::min<uint64_t>(ticks * 1024 / 4000, 1u << 30)) +
           mdx::MdxDriver::kLeadMs;
}

int MdxSoundFile::OnSeek(int ms) {
    // Positions run kLeadMs ahead of the driver's ticks; earlier means the start.
    const uint64_t ticks = ms <= mdx::MdxDriver::kLeadMs
                               ? 0
                               : static_cast<uint64_t>(ms - mdx::MdxDriver::kLeadMs) * 4000 / 1024;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_driver) return 0;
    m_driver->SeekTicks(ticks);
    m_ticks.store(m_driver->playTicks(), std::memory_order_relaxed);
    m_viewPosition.store(int64_t{std::max(ms, 0)} * 441 / 10, std::memory_order_relaxed);
    return 1;
}

bool MdxSoundFile::pcm8() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_driver && m_driver->pcm8();
}

XSoundFile* CreateMdxSoundFile() { return new (std::nothrow) MdxSoundFile(); }

bool ProbeMdxTitle(const char* fullPath, int, char* title) {
    if (!fullPath || !title) return true;
    char head[kProbeBytes];
    const long got = ReadFilePrefix(fullPath, head, sizeof head);
    if (got <= 0) return true;
    size_t n = 0;
    while (n + 1 < static_cast<size_t>(got) && !(head[n] == '\r' && head[n + 1] == '\n')) ++n;
    if (n + 1 >= static_cast<size_t>(got)) n = static_cast<size_t>(got);
    CopyToField(title, 256, LegacyToUtf8(std::string(head, n)));
    return true;
}

}  // namespace vorn

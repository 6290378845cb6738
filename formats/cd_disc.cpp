// SPDX-License-Identifier: MIT
#include "formats/cd_disc.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/io/debug_log.h"
#include "formats/cd_image_check.h"
#include "platform/files.h"

namespace vorn {

namespace {

// Compares the last characters of s, lowercased, with ext, so ext must be given in lower case; a
// string shorter than ext never matches.
bool EndsWithNoCase(const std::string& s, const char* ext) {
    const size_t n = std::char_traits<char>::length(ext);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != ext[i]) return false;
    return true;
}

// libcdio writes its warnings to stderr by default; they belong in our log.
void CdioLog(cdio_log_level_t level, const char* message) {
    // Only warnings and worse reach the log; lower levels and a null message are dropped.
    if (level >= CDIO_LOG_WARN && message) GlobalLog().Write(std::string("cd: ") + message + "\n");
}

void InstallCdioLog() {
    // std::call_once installs the handler a single time even when drives are listed and discs
    // opened from several threads.
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(CdioLog); });
}

std::string FolderOf(const std::string& path) {
    const size_t cut = path.rfind('/');
    // "a.toc" gives ".", "/a.toc" gives "/", and "/x/a.toc" gives "/x", so the result can always
    // serve as a folder.
    return cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
}

// The image's last bytes (its footer), up to `most`.
bool ReadTail(const std::string& path, size_t most, std::string* tail, uint64_t* size) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        *size = static_cast<uint64_t>(st.st_size);
        // The tail is the smaller of the file size and most, so a 100-byte file with most = 300 is
        // read whole from offset 0.
        tail->assign(std::min<uint64_t>(*size, most), '\0');
        const off_t from = static_cast<off_t>(*size - tail->size());
        // A short read counts as failure, so callers never see a partly filled tail.
        ok = pread(fd, tail->data(), tail->size(), from) == static_cast<ssize_t>(tail->size());
    }
    close(fd);
    return ok;
}

// libcdio opens a TOC sheet's files relative to the working folder and takes
// any path: it reads our rewrite, with the checked absolute paths, from a
// private folder that is removed once the sheet is read.
_CdIo* OpenTocSheet(const std::string& source, std::string* why) {
    // Sheets longer than 1 MiB are not read.
    auto text = ReadWholeFile(source, 1u << 20);
    if (!text) {
        *why = "the TOC sheet cannot be read";
        return nullptr;
    }
    std::string sheet;
    if (!RewriteTocSheet(*text, FolderOf(source), &sheet, why)) return nullptr;
    const std::string copy = MakeMarkedTempFile(kTocTempTag, ".toc", kTocTempMarker, sheet);
    if (copy.empty()) {
        *why = "no temporary file";
        return nullptr;
    }
    _CdIo* cdio = cdio_open(copy.c_str(), DRIVER_CDRDAO);
    // The rewritten copy is removed whether or not libcdio accepted it, so no temporary file
    // outlives this call.
    unlink(copy.c_str());
    if (!cdio) *why = "libcdio does not read the TOC sheet";
    return cdio;
}

int DigitSum(int n) {
    int sum = 0;
    // Adds decimal digits, e.g. 203 gives 5; zero or a negative number gives 0.
    for (; n > 0; n /= 10) sum += n % 10;
    return sum;
}

}  // namespace

bool ParseCdTrackPath(const std::string& path, std::string* source, int* track) {
    const size_t cut = path.rfind('/');
    if (cut == std::string::npos || cut == 0) return false;
    const std::string name = path.substr(cut + 1);
    // Only names of exactly the form trackNN.cda, in any letter case, are accepted;
    // "/dev/sr0/Track05.cda" yields source "/dev/sr0" and track 5.
    if (name.size() != 11) return false;
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.compare(0, 5, "track") != 0 || lower.compare(7, 4, ".cda") != 0) return false;
    if (!std::isdigit(static_cast<unsigned char>(lower[5])) ||
        !std::isdigit(static_cast<unsigned char>(lower[6])))
        return false;
    const int n = (lower[5] - '0') * 10 + (lower[6] - '0');
    // Track00.cda is refused because track numbers start at 1.
    if (n < 1) return false;
    // Either output may be null when the caller only wants the check.
    if (source) *source = path.substr(0, cut);
    if (track) *track = n;
    return true;
}

std::string CdTrackPath(const std::string& source, int track) {
    char name[16];
    // Builds the name that ParseCdTrackPath reads back, e.g. track 7 gives "Track07.cda".
    snprintf(name, sizeof name, "Track%02d.cda", track);
    return source + "/" + name;
}

std::vector<std::string> ListCdDrives() {
    InstallCdioLog();
    std::vector<std::string> drives;
    char** list = cdio_get_devices(DRIVER_DEVICE);
    // A null list from libcdio means no drives, not an error.
    if (!list) return drives;
    for (char** p = list; *p; ++p) drives.emplace_back(*p);
    cdio_free_device_list(list);
    return drives;
}

uint32_t CddbDiscId(const std::vector<int32_t>& starts, int32_t leadOut) {
    if (starts.empty()) return 0;
    int n = 0;
    // Example: starts at whole seconds 2 and 200 give n = 2 + 2 = 4 for the top byte.
    for (int32_t lba : starts) n += DigitSum(lba / kCdFramesPerSecond);
    const int t = leadOut / kCdFramesPerSecond - starts.front() / kCdFramesPerSecond;
    // Top byte is the digit sum modulo 255, the middle 16 bits the seconds from first track to
    // lead-out, and the low byte the number of tracks.
    return (static_cast<uint32_t>(n % 255) << 24) | (static_cast<uint32_t>(t & 0xFFFF) << 8) |
           static_cast<uint32_t>(starts.size() & 0xFF);
}

CdDisc::~CdDisc() { Close(); }

void CdDisc::Close() {
    if (m_cdio) cdio_destroy(m_cdio);
    m_cdio = nullptr;
    m_first = 0;
    // m_first 0 with m_last -1 makes every track range empty, so lookups after Close fail instead
    // of indexing cleared vectors.
    m_last = -1;
    m_starts.clear();
    m_audio.clear();
    m_id.clear();
}

bool CdDisc::Open(const std::string& source, std::string* why) {
    InstallCdioLog();
    // Opening again first releases the previous disc; every failure path also closes, so a failed
    // Open leaves the empty state.
    Close();
    auto fail = [&](const std::string& reason) {
        if (why) *why = reason;
        Close();
        return false;
    };
    struct stat st {};
    if (stat(source.c_str(), &st) != 0) return fail("no such drive or image");
    // Images are checked before libcdio reads them (formats/cd_image_check.h).
    std::string reason;
    // Block devices go straight to libcdio; regular files are routed by extension, and any other
    // extension leaves m_cdio null and fails below.
    if (S_ISBLK(st.st_mode)) {
        m_cdio = cdio_open(source.c_str(), DRIVER_DEVICE);
    } else if (!S_ISREG(st.st_mode)) {
        return fail("not a CD drive or disc image");
    } else if (EndsWithNoCase(source, ".cue")) {
        if (!CheckCueImage(source, &reason)) return fail("refused: " + reason);
        m_cdio = cdio_open_cue(source.c_str());
    } else if (EndsWithNoCase(source, ".nrg")) {
        std::string tail;
        uint64_t size = 0;
        if (!ReadTail(source, kNrgTailBytes, &tail, &size)) return fail("cannot read the image");
        if (!CheckNrgImage(tail, size, &reason)) return fail("refused: " + reason);
        m_cdio = cdio_open_nrg(source.c_str());
    } else if (EndsWithNoCase(source, ".toc")) {
        m_cdio = OpenTocSheet(source, &reason);
        if (!m_cdio) return fail("refused: " + reason);
    }
    if (!m_cdio) return fail("not a CD drive or disc image that opens");

    const track_t first = cdio_get_first_track_num(m_cdio);
    const track_t count = cdio_get_num_tracks(m_cdio);
    // Track numbers above 99 are refused.
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0 ||
        first + count - 1 > 99)
        return fail("no disc or no table of contents");
    m_first = first;
    m_last = first + count - 1;
    // One pass past m_last reads the lead-out, so m_starts holds count + 1 addresses while m_audio
    // holds count flags.
    for (int t = m_first; t <= m_last + 1; ++t) {
        const track_t n = static_cast<track_t>(t > m_last ? int{CDIO_CDROM_LEADOUT_TRACK} : t);
        const lsn_t lsn = cdio_get_track_lsn(m_cdio, n);
        if (lsn == CDIO_INVALID_LSN) return fail("a track has no start address");
        // libcdio returns addresses without the lead-in; adding kCdLeadIn gives the absolute
        // addresses used throughout this class.
        const int32_t lba = lsn + kCdLeadIn;
        // An image whose data ends before a track starts, or a track with no
        // sector, would only play silence.
        if (!m_starts.empty() && lba < m_starts.back()) {
            if (t > m_last)
                return fail("track " + std::to_string(m_last) + " starts past its data");
            return fail("track addresses out of order");
        }
        if (!m_starts.empty() && lba == m_starts.back())
            return fail("track " + std::to_string(t - 1) + " is empty");
        m_starts.push_back(lba);
        if (t <= m_last) m_audio.push_back(cdio_get_track_format(m_cdio, n) == TRACK_FORMAT_AUDIO);
    }
    cdio_hwinfo_t hw{};
    // Drives are named by vendor, model and revision; images, or drives without hardware info,
    // fall back to the driver name.
    if (S_ISBLK(st.st_mode) && cdio_get_hwinfo(m_cdio, &hw)) {
        m_id = std::string(hw.psz_vendor) + " " + hw.psz_model + " " + hw.psz_revision;
    } else if (const char* driver = cdio_get_driver_name(m_cdio)) {
        m_id = driver;
    }
    return true;
}

int32_t CdDisc::StartLba(int track) const {
    // Accepts m_last + 1 so the lead-out address can be asked for like a track start.
    if (track < m_first || track > m_last + 1) return -1;
    return m_starts[static_cast<size_t>(track - m_first)];
}

bool CdDisc::IsAudioTrack(int track) const {
    if (track < m_first || track > m_last) return false;
    return m_audio[static_cast<size_t>(track - m_first)];
}

int64_t CdDisc::TrackLengthMs(int track) const {
    if (track < m_first || track > m_last) return 0;
    const int64_t sectors = int64_t{StartLba(track + 1)} - StartLba(track);
    // Each sector holds 588 stereo frames at 44100 Hz, so 75 sectors give 75 × 588000 / 44100 =
    // 1000 ms.
    return sectors * 588000 / 44100;
}

uint32_t CdDisc::DiscId() const {
    if (m_starts.size() < 2) return 0;
    // The lead-out is dropped from the start list and passed separately as the end.
    return CddbDiscId(std::vector<int32_t>(m_starts.begin(), m_starts.end() - 1), m_starts.back());
}

int CdDisc::AudioTrackAt(int32_t lba) const {
    // Linear scan over tracks; 0 stands for a data track or an address outside every track, since
    // real track numbers start at 1.
    for (int t = m_first; t <= m_last; ++t)
        if (lba >= StartLba(t) && lba < StartLba(t + 1)) return IsAudioTrack(t) ? t : 0;
    return 0;
}

bool CdDisc::ReadAudio(int32_t lba, int count, uint8_t* out) {
    // Addresses below the lead-in are refused because the libcdio read subtracts kCdLeadIn and
    // would go negative.
    if (!m_cdio || count <= 0 || lba < kCdLeadIn) return false;
    // Runs of sectors of one kind: audio is read, anything else (a data
    // track's bytes, the pregap, past the lead-out) is silence, never noise.
    while (count > 0) {
        const int track = AudioTrackAt(lba);
        int run = 1;
        while (run < count && AudioTrackAt(lba + run) == track) ++run;
        if (track == 0) {
            memset(out, 0, static_cast<size_t>(run) * kCdSectorBytes);
        } else if (cdio_read_audio_sectors(m_cdio, out, lba - kCdLeadIn,
                                           static_cast<uint32_t>(run)) != DRIVER_OP_SUCCESS) {
            // A failed read returns at once, leaving out filled only up to the runs already done.
            return false;
        }
        lba += run;
        count -= run;
        out += static_cast<size_t>(run) * kCdSectorBytes;
    }
    return true;
}

}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "formats/cd_image_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/files.h"

namespace vorn {

namespace {

// Caps the track count in three places: the last track a CD-TEXT block may name, the tracks an NRG
// image may hold and the TRACK lines a TOC sheet may have.
constexpr int kMaxTracks = 99;
// A footer offset more than this many bytes before the end of the file is refused, so the footer
// and its 12-byte mark fit in kNrgTailBytes.
constexpr uint64_t kMaxFooterBytes = 4096;  // libcdio reads the footer whole
// NRG addresses count from -150: a CUEX table must open at -150, and a sector n lies at file byte
// (n + 150) x its sector size.
constexpr int64_t kPregap = 150;
// A TOC sheet is at most 1 MiB (1048576 bytes) in all; larger text is refused before any line is
// read.
constexpr size_t kMaxTocBytes = 1u << 20;
constexpr size_t kMaxTocLine = 500;                 // libcdio reads lines of up to 511 bytes
// 1000 minutes x 60 x 75 = 4,500,000 sectors per data file.
constexpr int64_t kMaxTocSectors = 1000 * 60 * 75;  // far beyond any disc, within libcdio's int

// Big-endian: the bytes 00 00 01 02 give 258.
uint32_t Be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The high word comes first, as in the NRG footer's 64-bit offsets.
uint64_t Be64(const unsigned char* p) { return (uint64_t{Be32(p)} << 32) | Be32(p + 4); }

// Packs four characters big-endian, so Id("END!") equals Be32 of the bytes 'E','N','D','!' in a
// chunk header; constexpr so it can serve as a case label.
constexpr uint32_t Id(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// Stores the reason only when `why` is given and always returns false, so callers can write
// `return Fail(...)`.
bool Fail(std::string* why, const std::string& reason) {
    if (why) *why = reason;
    return false;
}

// Sector size of an ETNF/ETN2 track mode as libcdio reads it; 0 unknown.
uint32_t BlockSizeOfMode(uint32_t mode) {
    // A 0 result makes CheckNrgImage refuse the track before the block size is used as a divisor.
    switch (mode) {
        case 0:
        case 2:
            return 2048;
        case 3:
        case 6:
        case 0x20:
            return 2336;
        case 7:
            return 2352;
        default:
            return 0;
    }
}

// A track as libcdio will map it: its first sector and the bytes it reads.
struct NrgTrack {
    // lsn is the track's first sector, offset the file byte where its data begins, bytes the
    // length read; a CUES table leaves bytes at 0.
    int64_t lsn;
    uint64_t offset, bytes;
};

// A pack is 4 header bytes (type, track, sequence number, block and width), 12 text bytes and a
// 2-byte CRC.
constexpr size_t kCdTextPack = 18;

bool IsCdTextTextType(uint8_t type) {
    // The types libcdio reads as texts: titles to messages, the disc id, the
    // genre and the UPC/ISRC codes.
    return (type >= 0x80 && type <= 0x87) || type == 0x8E;
}

}  // namespace

// Bits are taken high bit first: each byte is XORed into the top half, and each shift that pushes
// out a set top bit is followed by an XOR with 0x1021.
uint16_t CdTextPackCrc(const unsigned char* pack) {
    // CRC-16 over the first 16 bytes, divisor 0x11021, the residue inverted.
    uint16_t crc = 0;
    for (int i = 0; i < 16; ++i) {
        crc ^= static_cast<uint16_t>(pack[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    // CheckCdText compares this inverted value with bytes 16 and 17 read big-endian.
    return static_cast<uint16_t>(~crc);
}

// Three passes over the packs: each pack's type and CRC, then the order and size information of
// each block, then the texts as libcdio joins them.
bool CheckCdText(std::string_view data, std::string* why) {
    if (data.empty()) return Fail(why, "empty NRG CD-TEXT");
    // A whole number of 18-byte packs: 36 bytes are two packs, 40 bytes are refused.
    if (data.size() % kCdTextPack != 0) return Fail(why, "NRG CD-TEXT of odd size");
    const auto* base = reinterpret_cast<const unsigned char*>(data.data());
    const size_t count = data.size() / kCdTextPack;
    auto pack = [&](size_t i) { return base + i * kCdTextPack; };
    // Bits 4 to 6 of byte 3, so block numbers run 0 to 7.
    auto blockOf = [&](size_t i) { return (pack(i)[3] >> 4) & 7; };
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = pack(i);
        // Keeping the type within 0x80..0x8F also keeps p[0] - 0x80 a valid index into byType
        // below.
        if (p[0] < 0x80 || p[0] > 0x8F) return Fail(why, "a CD-TEXT pack of unknown type");
        if (CdTextPackCrc(p) != ((p[16] << 8) | p[17]))
            return Fail(why, "a CD-TEXT pack fails its CRC");
    }
    // Blocks 0, 1, ... one after the other, each numbering its packs from 0
    // and closing with the three size-information packs (type 0x8F, parts
    // 0 to 2): character code, first and last track, the packs of each type,
    // the last sequence number of each block.
    int firstTrack = -1, lastTrack = -1;
    // Each round takes the run of packs sharing one block number and requires it to equal the
    // round's count, so blocks come as 0, 1, 2, ... and a block that reappears later is refused.
    for (size_t from = 0, block = 0; from < count; ++block) {
        if (static_cast<size_t>(blockOf(from)) != block)
            return Fail(why, "CD-TEXT blocks out of order");
        size_t to = from;
        while (to < count && static_cast<size_t>(blockOf(to)) == block) ++to;
        const size_t packs = to - from;
        // The sequence number is one byte, so a block can number at most 256 packs (0 to 255).
        if (packs > 256) return Fail(why, "a CD-TEXT block of more than 256 packs");
        // The 12 text bytes of the three 0x8F packs laid end to end: byte 1 the first track, byte
        // 2 the last, bytes 4 to 19 the count per type, bytes 20 onward the last sequence number
        // per block.
        unsigned char info[36] = {};
        int sizePacks = 0, byType[16] = {};
        // The width bit (bit 7 of byte 3) of a block's first pack must hold for all of that
        // block's packs.
        bool dbcs = (pack(from)[3] & 0x80) != 0;
        for (size_t i = from; i < to; ++i) {
            const unsigned char* p = pack(i);
            // Within a block the sequence numbers run 0, 1, 2, ... with no gap.
            if (static_cast<size_t>(p[2]) != i - from)
                return Fail(why, "CD-TEXT sequence numbers out of order");
            if (((p[3] & 0x80) != 0) != dbcs)
                return Fail(why, "a CD-TEXT block mixes character widths");
            ++byType[p[0] - 0x80];
            if (p[0] == 0x8F) {
                // The size-information packs must arrive numbered 0, 1, 2 in turn in their byte 1.
                if (p[1] != sizePacks) return Fail(why, "CD-TEXT size information out of order");
                std::copy(p + 4, p + 16, info + 12 * sizePacks++);
            }
        }
        if (sizePacks != 3) return Fail(why, "a CD-TEXT block without its size information");
        // The counts include the 0x8F packs themselves, so a block's size information must report
        // 3 of type 0x8F.
        for (int t = 0; t < 16; ++t)
            if (info[4 + t] != byType[t]) return Fail(why, "CD-TEXT pack counts do not match");
        // A block of 40 packs must record 39 as its last sequence number at info[20 + block].
        if (static_cast<size_t>(info[20 + block]) != packs - 1)
            return Fail(why, "the CD-TEXT last sequence number does not match");
        // For example first 1 and last 12 pass; first 5 and last 3, or a last track of 100, are
        // refused.
        if (info[1] > info[2] || info[2] > kMaxTracks)
            return Fail(why, "a CD-TEXT block of odd tracks");
        // Every block after block 0 must name the same first and last track as the blocks before
        // it.
        if (block > 0 && (info[1] != firstTrack || info[2] != lastTrack))
            return Fail(why, "CD-TEXT blocks disagree on the tracks");
        firstTrack = info[1];
        lastTrack = info[2];
        from = to;
    }
    // The texts as libcdio collects them: it refuses a text of 254 bytes or
    // more and a repeat mark (a tab) at or before the first track, and its
    // refusal is the fault this check keeps it from; a text also ends within
    // the packs of its type, as the description has it.
    size_t length = 0;
    // The first one or two bytes of the text being read, kept to spot a repeat mark (a tab) when
    // the text ends.
    unsigned char first[2] = {};
    // `length` carries from pack to pack, so a text may run over several packs of its type.
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = pack(i);
        // True when this is the last pack of its type in its block: the next pack differs in type
        // or block, or there is none.
        const bool last = i + 1 == count || pack(i + 1)[0] != p[0] || blockOf(i + 1) != blockOf(i);
        if (!IsCdTextTextType(p[0])) continue;
        const bool dbcs = (p[3] & 0x80) != 0;
        const size_t step = dbcs ? 2 : 1;
        const unsigned char* text = p + 4;
        // Byte 1 gives the track of the first text begun in the pack; each text that ends moves on
        // one track, wrapping at 256.
        unsigned track = p[1];
        // In a 0x87 pack whose first text byte is 31 or below, the first two bytes are stepped
        // over before the text is read.
        size_t j = p[0] == 0x87 && text[0] <= 31 ? 2 : 0;  // the genre code
        // In a double-byte block characters are two bytes and a text ends at two zero bytes.
        for (; j < 12; j += step) {
            // With 253 bytes held the check sees 255 and goes on; with 254 it sees 256 and
            // refuses.
            if (length + 2 >= 256) return Fail(why, "a CD-TEXT text too long");
            const bool end = text[j] == 0 && (!dbcs || text[j + 1] == 0);
            if (!end) {
                if (length < 2) first[length] = text[j];
                if (dbcs && length == 0) first[1] = text[j + 1];
                length += step;
            } else if (length > 0) {
                if (first[0] == '\t' && (!dbcs || first[1] == '\t') &&
                    track <= static_cast<unsigned>(firstTrack))
                    return Fail(why, "a CD-TEXT repeat mark at the first track");
                length = 0;
                track = (track + 1) & 0xFF;
            }
        }
        // A text still open at the last pack of its type never ends, so it is refused.
        if (last && length > 0) return Fail(why, "a CD-TEXT text runs past its packs");
    }
    return true;
}

// `tail` is the last tail.size() bytes of a file of fileSize bytes; every chunk must be read from
// it.
bool CheckNrgImage(std::string_view tail, uint64_t fileSize, std::string* why) {
    // Twelve bytes are the least needed to look for the NER5 mark and its 64-bit offset.
    if (tail.size() > fileSize || tail.size() < 12 || fileSize < 12)
        return Fail(why, "too short for an NRG image");
    const auto* end = reinterpret_cast<const unsigned char*>(tail.data()) + tail.size();
    uint64_t footer = 0, trailer = 0;
    // NERO: the mark and a 32-bit footer offset in the last 8 bytes; NER5: the mark and a 64-bit
    // offset in the last 12 bytes.
    if (Be32(end - 8) == Id("NERO")) {
        footer = Be32(end - 4);
        trailer = 8;
    } else if (Be32(end - 12) == Id("NER5")) {
        footer = Be64(end - 8);
        trailer = 12;
    } else {
        return Fail(why, "no NRG footer mark (NERO or NER5)");
    }
    // With a 10000-byte file and a tail of 4108 bytes, a footer at 6000 passes (4000 bytes from
    // the end) and one at 5000 is refused.
    if (footer >= fileSize || fileSize - footer > kMaxFooterBytes ||
        fileSize - footer > tail.size())
        return Fail(why, "the NRG footer offset lies outside the file");
    // Chunks must end before the trailing mark and offset.
    const uint64_t chunksEnd = fileSize - trailer;
    // The bytes at a file offset inside the tail (only footer bytes are read).
    const uint64_t tailStart = fileSize - tail.size();
    // Valid only for offsets at or after tailStart; the check above puts the footer there and pos
    // only grows.
    auto at = [&](uint64_t offset) {
        return reinterpret_cast<const unsigned char*>(tail.data()) + (offset - tailStart);
    };

    std::vector<NrgTrack> tracks;
    bool haveTracks = false, ended = false, dao = false, haveCdText = false;
    uint64_t pos = footer;
    // Each chunk is a 4-byte id, a 4-byte length and its data; the walk ends at END! or with a
    // refusal.
    while (!ended) {
        // The 8-byte header itself must fit before chunksEnd.
        if (pos + 8 > chunksEnd) return Fail(why, "the NRG chunks run past the footer");
        const uint32_t id = Be32(at(pos));
        const uint64_t len = Be32(at(pos + 4));
        if (id == Id("END!")) break;
        // pos and len are 64-bit, so a length near 2^32 cannot wrap the sum.
        if (pos + 8 + len > chunksEnd) return Fail(why, "an NRG chunk is longer than the footer");
        const unsigned char* data = at(pos + 8);
        switch (id) {
            case Id("CUES"):
            case Id("CUEX"): {
                if (haveTracks) return Fail(why, "two NRG track tables");
                haveTracks = true;
                if (len % 8 != 0) return Fail(why, "an NRG cue table of odd size");
                const uint64_t entries = len / 8;
                // The address is read signed and sign-extended, so -150 stays negative.
                auto lsnAt = [&](uint64_t i) { return int64_t(int32_t(Be32(data + i * 8 + 4))); };
                if (id == Id("CUES")) {
                    // Tracks come from the odd entries short of the last: 3 entries give one track
                    // (entry 1), 5 give two (entries 1 and 3).
                    if (entries < 3) return Fail(why, "an NRG cue table without tracks");
                    for (uint64_t i = 1; i + 1 < entries; i += 2) {
                        // libcdio reads an address only in the LBA form.
                        if (data[i * 8 + 2] >= 16) return Fail(why, "an NRG cue in MSF form");
                        // Sectors of 2336 bytes from file byte (lsn + 150) x 2336; lsn 0 gives
                        // 350400.
                        tracks.push_back({lsnAt(i), uint64_t(lsnAt(i) + kPregap) * 2336, 0});
                    }
                } else {
                    // Entries come in pairs (start, end): entries 0 and 1 open the table, each
                    // later pair is a track, so 4 entries give one track.
                    if (entries < 4 || entries % 2 != 0)
                        return Fail(why, "an NRG cue table without whole tracks");
                    if (lsnAt(0) != -kPregap) return Fail(why, "an NRG cue table of odd start");
                    for (uint64_t i = 2; i < entries; i += 2) {
                        const int64_t from = lsnAt(i), to = lsnAt(i + 1);
                        if (to < from) return Fail(why, "an NRG track ends before it starts");
                        tracks.push_back(
                            {from, uint64_t(from + kPregap) * 2352, uint64_t(to - from) * 2352});
                    }
                }
                // INT32_MAX / 2352 is 913045, the largest start whose lsn x 2352 fits in 32 bits.
                for (const NrgTrack& t : tracks)
                    if (t.lsn < -kPregap || t.lsn > INT32_MAX / 2352)
                        return Fail(why, "an NRG track starts outside the data");
                break;
            }
            case Id("ETNF"):
            case Id("ETN2"): {
                if (haveTracks) return Fail(why, "two NRG track tables");
                haveTracks = true;
                const bool wide = id == Id("ETN2");
                // ETN2 entries are 32 bytes with 64-bit start and length; ETNF entries are 20
                // bytes with 32-bit fields.
                const uint64_t size = wide ? 32 : 20;
                if (len % size != 0 || len == 0) return Fail(why, "an NRG track table of odd size");
                for (uint64_t i = 0; i < len / size; ++i) {
                    const unsigned char* e = data + i * size;
                    const uint64_t start = wide ? Be64(e) : Be32(e);
                    const uint64_t length = wide ? Be64(e + 8) : Be32(e + 4);
                    const uint32_t mode = Be32(e + (wide ? 16 : 8));
                    const uint32_t startLsn = Be32(e + (wide ? 20 : 12));
                    const uint32_t block = BlockSizeOfMode(mode);
                    // libcdio keeps these in 32 bits.
                    if (block == 0) return Fail(why, "an NRG track of unknown mode");
                    // With block 2352, start LSN 100 must sit at byte 235200 and the length must
                    // be a whole number of 2352-byte sectors.
                    if (start > UINT32_MAX || length > UINT32_MAX || length % block != 0 ||
                        uint64_t{startLsn} * block != start)
                        return Fail(why, "an NRG track whose sizes do not agree");
                    // Each track after the first is placed 150 sectors further: entry 2 with start
                    // LSN 1000 becomes lsn 1300.
                    tracks.push_back({int64_t{startLsn} + int64_t(i) * kPregap, start, length});
                }
                break;
            }
            case Id("DAOI"):
            case Id("DAOX"): {
                // Marks the image disc-at-once, which changes where the last loop below looks for
                // each track's data.
                dao = true;
                // A 22-byte header, then 42-byte DAOX or 30-byte DAOI entries.
                const uint64_t entry = id == Id("DAOX") ? 42 : 30;
                // Before a track table has been read there are no tracks to check, but the chunk
                // must still hold one entry.
                const uint64_t count = tracks.empty() ? 1 : tracks.size();
                if (len < 22 + count * entry) return Fail(why, "an NRG disc table too short");
                for (uint64_t i = 0; i < tracks.size(); ++i) {
                    // Each entry's index 0, index 1 and end sit 18 bytes in, 8 bytes each in DAOX
                    // and 4 in DAOI.
                    const unsigned char* e = data + 22 + i * entry + 18;
                    const bool wide = id == Id("DAOX");
                    const uint64_t index0 = wide ? Be64(e) : Be32(e);
                    const uint64_t index1 = wide ? Be64(e + 8) : Be32(e + 4);
                    const uint64_t last = wide ? Be64(e + 16) : Be32(e + 8);
                    // The three must be in order and end no later than the footer.
                    if (index0 > index1 || index1 > last || last > footer)
                        return Fail(why, "an NRG track lies outside the data");
                }
                break;
            }
            case Id("SINF"):
            case Id("MTYP"):
                // These chunks must be exactly 4 bytes long.
                if (len != 4) return Fail(why, "an NRG chunk of odd size");
                break;
            case Id("CDTX"): {
                // libcdio frees a CD-TEXT it fails to read twice; the image
                // cannot be shown to it without the chunk, so it is refused.
                if (haveCdText) return Fail(why, "two NRG CD-TEXT chunks");
                haveCdText = true;
                const std::string_view packs(reinterpret_cast<const char*>(data), len);
                // CheckCdText fills in its own reason through `why`.
                if (!CheckCdText(packs, why)) return false;
                break;
            }
            case Id("NERO"):
            case Id("NER5"):
                // A mark must appear only after the chunks, so one among them is refused.
                return Fail(why, "an NRG footer mark among the chunks");
            default:
                break;  // libcdio steps over chunks it does not know
        }
        // The next chunk follows this one's data directly.
        pos += 8 + len;
    }
    if (tracks.empty()) return Fail(why, "no tracks in the NRG image");
    if (tracks.size() > kMaxTracks) return Fail(why, "more than 99 tracks in the NRG image");
    // Tracks must not go back: equal starts pass, a smaller one is refused.
    int64_t previous = INT64_MIN;
    for (const NrgTrack& t : tracks) {
        if (t.lsn < previous) return Fail(why, "NRG tracks out of order");
        previous = t.lsn;
        // A disc-at-once image reads sector n + 150 at n x 2352.
        const uint64_t from = dao ? uint64_t(t.lsn + kPregap) * 2352 : t.offset;
        // Written as a subtraction so from + bytes cannot wrap; CUES tracks have bytes 0, so only
        // their start is checked.
        if (from > footer || t.bytes > footer - from)
            return Fail(why, "an NRG track lies outside the data");
    }
    return true;
}

// Hands the tag, extension and marker of the rewritten sheets to the platform helper and returns
// its result.
int RemoveStaleTocSheets() {
    return RemoveStaleMarkedTempFiles(kTocTempTag, ".toc", kTocTempMarker);
}

// realpath with a null buffer allocates its result; both results are freed below whatever the
// outcome.
bool LiesInFolder(const std::string& path, const std::string& folder, std::string* resolved) {
    char* real = realpath(path.c_str(), nullptr);
    char* root = realpath(folder.c_str(), nullptr);
    bool inside = false;
    if (real && root) {
        std::string r = real, f = root;
        // The trailing slash keeps folder "/m" from matching "/mx/a.bin".
        if (f.empty() || f.back() != '/') f.push_back('/');
        // Only direct children: "/m/a.bin" lies in "/m/", "/m/sub/a.bin" has a slash after the
        // prefix and does not.
        inside = r.size() > f.size() && r.compare(0, f.size(), f) == 0 &&
                 r.find('/', f.size()) == std::string::npos;
        // The resolved path is given back even when it lies outside, provided both exist.
        if (resolved) *resolved = r;
    }
    free(real);
    free(root);
    return inside;
}

bool CheckCueImage(const std::string& cuePath, std::string* why) {
    // libcdio reads the BIN of the sheet's own name, ".cue" turned to ".bin"
    // (".CUE" to ".BIN").
    if (cuePath.size() < 4) return Fail(why, "not a CUE sheet name");
    // "disc.cue" gives "disc.bin" and "DISC.CUE" gives "DISC.BIN"; "disc.Cue" is refused.
    const std::string ext = cuePath.substr(cuePath.size() - 3);
    std::string bin = cuePath.substr(0, cuePath.size() - 3);
    if (ext == "cue")
        bin += "bin";
    else if (ext == "CUE")
        bin += "BIN";
    else
        return Fail(why, "a CUE sheet is named .cue or .CUE");
    const size_t cut = cuePath.rfind('/');
    // The folder keeps its trailing slash; a bare name means the working folder.
    const std::string folder = cut == std::string::npos ? "." : cuePath.substr(0, cut + 1);
    struct stat st {};
    // stat follows links, so the regular-file test below is made on the target.
    if (stat(bin.c_str(), &st) != 0) return Fail(why, "its data file " + bin + " is missing");
    std::string real;
    if (!LiesInFolder(bin, folder, &real) || !S_ISREG(st.st_mode))
        return Fail(why, "its data file " + bin + " lies outside the sheet's folder");
    return true;
}

namespace {

// Tokens of a TOC line after libcdio's comment cut: words, and quoted texts
// (kept with their quotes, so a name is told from a word).
bool SplitTocLine(std::string_view line, std::vector<std::string>* tokens) {
    // Spaces, tabs and CRs separate words; a quote starts a new token even straight after a word.
    tokens->clear();
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '"') {
            // `FILE "a b.wav" 0` gives FILE, "a b.wav" with its quotes, and 0; an unclosed quote
            // refuses the line.
            const size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            tokens->emplace_back(line.substr(i, close - i + 1));
            i = close + 1;
        } else {
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' &&
                   line[j] != '"')
                ++j;
            tokens->emplace_back(line.substr(i, j - i));
            i = j;
        }
    }
    return true;
}

bool AllDigits(std::string_view s, size_t most) {
    // A non-empty run of at most `most` decimal digits.
    if (s.empty() || s.size() > most) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// "MM:SS:FF" (seconds below 60, frames below 75) or "0", as libcdio reads
// times; `frames` receives the sectors it stands for.
bool IsMsf(const std::string& s, int64_t* frames = nullptr) {
    int64_t n = 0;
    if (s == "0") {
        n = 0;
    } else {
        // When there is no first colon the second search also finds none, so the line below
        // refuses it.
        const size_t a = s.find(':'), b = s.find(':', a == std::string::npos ? a : a + 1);
        if (a == std::string::npos || b == std::string::npos) return false;
        const std::string_view m = std::string_view(s).substr(0, a);
        const std::string_view sec = std::string_view(s).substr(a + 1, b - a - 1);
        const std::string_view f = std::string_view(s).substr(b + 1);
        // Minutes take up to three digits; the frame part must be digits only, so a third colon is
        // refused.
        if (!AllDigits(m, 3) || !AllDigits(sec, 2) || !AllDigits(f, 2)) return false;
        const int64_t mm = std::stoll(std::string(m)), ss = std::stoll(std::string(sec)),
                      ff = std::stoll(std::string(f));
        if (ss >= 60 || ff >= 75) return false;
        // "01:02:03" gives (1 x 60 + 2) x 75 + 3 = 4653 sectors.
        n = (mm * 60 + ss) * 75 + ff;
    }
    if (frames) *frames = n;
    return true;
}

// Bytes per sector libcdio counts for a track mode's length.
int64_t DataSizeOfMode(const std::string& mode) {
    // Any other accepted mode counts 2048 bytes.
    if (mode == "AUDIO" || mode == "MODE2_FORM1") return 2352;
    if (mode == "MODE2" || mode == "MODE2_FORM_MIX") return 2336;
    return 2048;
}

bool IsTrackMode(const std::string& s) {
    // Only these eight modes may follow TRACK.
    for (const char* m : {"AUDIO", "MODE1", "MODE1_RAW", "MODE2", "MODE2_FORM1", "MODE2_FORM2",
                          "MODE2_FORM_MIX", "MODE2_RAW"})
        if (s == m) return true;
    return false;
}

// The optional second word of a TRACK line.
bool IsSubChannelMode(const std::string& s) { return s == "RW" || s == "RW_RAW"; }

}  // namespace

namespace {

// The reverse of IsMsf: 4653 sectors give "01:02:03"; minutes above 99 print wider.
std::string Msf(int64_t sectors) {
    char text[32];
    snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(sectors / 75 / 60),
             static_cast<long long>(sectors / 75 % 60), static_cast<long long>(sectors % 75));
    return text;
}

// A track of the sheet as it is rewritten. libcdio takes a track's file start
// for its place on the disc and, with no length (or "0"), divides the file
// by a sector size some modes leave at 0; so every track is written with its
// start and an explicit length, both within its file.
struct TocTrack {
    // Accumulated from the TRACK line on and written in front of the track's FILE line.
    std::string head;  // TRACK, SILENCE and PREGAP lines
    std::string file;  // the resolved path
    bool hasFile = false;
    // start and length are in sectors of the track's mode, checked against the file's whole
    // sectors.
    int64_t start = 0, length = 0;  // in the mode's sectors
    // -1 when the track has no START.
    int64_t index1 = -1;            // START, from the file start
};

}  // namespace

// Lines are read one at a time; each TRACK line writes out the track before it, and the last track
// is written after the final line.
bool RewriteTocSheet(std::string_view text, const std::string& folder, std::string* out,
                     std::string* why) {
    if (text.size() > kMaxTocBytes) return Fail(why, "the TOC sheet is too large");
    if (text.find('\0') != std::string_view::npos) return Fail(why, "not a TOC sheet (NUL bytes)");
    std::string result;
    int tracks = 0;
    TocTrack track;
    int textDepth = 0;  // inside CD_TEXT blocks, which are left out
    std::string mode;   // of the current track
    std::vector<std::string> t;
    // lineNo counts from 1 for the reasons given.
    size_t at = 0, lineNo = 0;
    auto bad = [&](const std::string& what) {
        return Fail(why, "TOC line " + std::to_string(lineNo) + ": " + what);
    };
    // Writes the finished track; libcdio ends the last track START sectors
    // after its file's length, so the length written is the part after START.
    auto finish = [&] {
        // Before the first TRACK there is nothing to write.
        if (tracks == 0) return true;
        if (!track.hasFile) return Fail(why, "a track without a data file");
        int64_t length = track.length;
        std::string mark;
        if (track.index1 >= 0) {
            // With length 1000 and START 00:02:00 (150 sectors) the written length is 850,
            // followed by START 00:02:00.
            if (track.index1 >= length)
                return Fail(why, "track " + std::to_string(tracks) + " starts past its data");
            length -= track.index1;
            mark = "START " + Msf(track.index1) + "\n";
        }
        result += track.head + "FILE \"" + track.file + "\" " + Msf(track.start) + " " +
                  Msf(length) + "\n" + mark;
        return true;
    };
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline is still read.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNo;
        // The limit applies to the raw line, before its comment is cut.
        if (line.size() > kMaxTocLine) return bad("too long");
        // Everything from the first "//" on is dropped, inside quotes or not.
        if (const size_t c = line.find("//"); c != std::string_view::npos) line = line.substr(0, c);
        if (!SplitTocLine(line, &t)) return bad("a quote is not closed");
        if (t.empty()) continue;
        size_t i = 0;
        // Depth rises with each "{" and falls with each "}", so nested blocks are skipped whole.
        if (textDepth > 0 || t[0] == "CD_TEXT") {
            for (const std::string& w : t) {
                if (w == "{") ++textDepth;
                if (w == "}" && --textDepth < 0) return bad("an unbalanced }");
            }
            // The opening brace must be on the CD_TEXT line itself.
            if (t[0] == "CD_TEXT" && (t.size() < 2 || t[1] != "{")) return bad("CD_TEXT without {");
            continue;
        }
        const std::string& w = t[i++];
        auto rest = [&] { return t.size() - i; };
        // The disc type must stand alone and come before any track; it is copied out.
        if (w == "CD_DA" || w == "CD_ROM" || w == "CD_ROM_XA") {
            if (tracks > 0 || rest() != 0) return bad(w + " belongs at the start");
            result += w + "\n";
        } else if (w == "CATALOG") {
            if (tracks > 0) return bad("CATALOG belongs at the start");
        } else if (w == "TRACK") {
            if (tracks > 0 && !track.hasFile) return bad("a track without a data file");
            if (!finish()) return false;
            // The count rises first, so the 100th TRACK is the one refused.
            if (++tracks > kMaxTracks) return bad("more than 99 tracks");
            if (rest() < 1 || rest() > 2 || !IsTrackMode(t[i]) ||
                (rest() == 2 && !IsSubChannelMode(t[i + 1])))
                return bad("a TRACK of unknown mode");
            // Resets the file, START and times for the new track.
            track = TocTrack{};
            track.head = "TRACK " + t[i] + "\n";
            mode = t[i];
        } else if (tracks == 0) {
            return bad("'" + w + "' before the first TRACK");
        } else if (w == "NO" || w == "COPY" || w == "PRE_EMPHASIS" || w == "TWO_CHANNEL_AUDIO" ||
                   w == "FOUR_CHANNEL_AUDIO" || w == "ISRC" || w == "INDEX" || w == "ZERO") {
            // Flags, codes and marks the player does not use.
        } else if (w == "SILENCE" || w == "PREGAP") {
            // The time is only validated; it is copied as written.
            if (rest() != 1 || !IsMsf(t[i])) return bad(w + " needs one time");
            track.head += w + " " + t[i] + "\n";
        } else if (w == "START") {
            // The time is read into index1 before the file is checked, so START must come after
            // the track's data file.
            if (rest() != 1 || !IsMsf(t[i], &track.index1)) return bad(w + " needs one time");
            if (!track.hasFile) return bad("START before the track's data file");
        } else if (w == "FILE" || w == "AUDIOFILE" || w == "DATAFILE") {
            if (track.hasFile) return bad("a second data file in one track");
            // At least three characters: two quotes and a name.
            if (rest() < 1 || t[i].size() < 3 || t[i].front() != '"')
                return bad(w + " needs a quoted file name");
            const std::string name = t[i].substr(1, t[i].size() - 2);
            // Relative names are taken from the sheet's folder.
            const std::string path = name[0] == '/' ? name : folder + "/" + name;
            std::string real;
            struct stat st {};
            if (stat(path.c_str(), &st) != 0) return bad("the file " + name + " is missing");
            if (!LiesInFolder(path, folder, &real) || !S_ISREG(st.st_mode))
                return bad("the file " + name + " lies outside the sheet's folder");
            // The resolved path is written between quotes on one line, so it must hold no quote or
            // line break and stay short.
            if (real.find_first_of("\"\t\r\n") != std::string::npos || real.size() > 400)
                return bad("the file " + name + " has a name libcdio cannot read");
            ++i;
            // The sector size comes from the mode of the current TRACK.
            const int64_t sector = DataSizeOfMode(mode);
            // A trailing part sector is dropped: 1,000,000 bytes of AUDIO are 425 sectors (999,600
            // bytes).
            const int64_t sectors = static_cast<int64_t>(st.st_size) / sector;
            int64_t start = 0, length = 0;
            if (w == "DATAFILE") {
                // DATAFILE "name" [#byte offset] [length]: the offset to whole sectors.
                if (rest() > 0 && t[i][0] == '#') {
                    if (!AllDigits(std::string_view(t[i]).substr(1), 12))
                        return bad("a bad offset");
                    // The offset is rounded down to whole sectors: #4704 in an AUDIO track is
                    // sector 2.
                    start = std::stoll(t[i].substr(1)) / sector;
                    ++i;
                }
            } else {
                // FILE and AUDIOFILE need a start time; DATAFILE does not.
                if (rest() < 1) return bad(w + " needs a start time");
                if (!IsMsf(t[i], &start)) return bad("a bad time " + t[i]);
                ++i;
            }
            if (rest() > 1) return bad("too many words after " + w);
            if (rest() == 1 && !IsMsf(t[i], &length)) return bad("a bad time " + t[i]);
            if (sectors == 0) return bad("the file " + name + " holds no whole sector");
            if (sectors > kMaxTocSectors) return bad("the file " + name + " is too large");
            if (start >= sectors) return bad("the start lies past the end of " + name);
            // For 425 sectors and start 25, no length (or "0") gives 400.
            if (length == 0) length = sectors - start;  // "0" or none: the rest of the file
            if (length > sectors - start) return bad("a length past the end of " + name);
            track.file = real;
            track.start = start;
            track.length = length;
            track.hasFile = true;
        } else {
            return bad("'" + w + "' is not understood");
        }
    }
    // A CD_TEXT block still open at the end refuses the sheet.
    if (textDepth != 0) return Fail(why, "a CD_TEXT block is not closed");
    if (tracks == 0) return Fail(why, "no tracks in the TOC sheet");
    if (!finish()) return false;
    // `out` is written only when the whole sheet is accepted.
    if (out) *out = std::move(result);
    return true;
}

}  // namespace vorn

// SPDX-License-Identifier: MIT
// Disc images through the checks, and what they let through into libcdio:
// the first byte picks an NRG image (odd), the CD-TEXT packs of a small NRG
// image (bit 1 set) or a TOC sheet of the rest. A TOC sheet's folder holds
// "a.bin" (ten sectors) to name.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "formats/cd_disc.h"
#include "formats/cd_image_check.h"
#include "platform/files.h"

namespace {

const std::string& Folder() {
    static const std::string folder = [] {
        const std::string f = vorn::MakeTempFolder("vorn-cdfuzz");
        vorn::WriteFileAtomic(f + "/a.bin", std::string(2352 * 10, '\x11'));
        return f;
    }();
    return folder;
}

// Opens the image as the player does and reads its first sectors.
void OpenAndRead(const std::string& path) {
    vorn::CdDisc disc;
    if (!disc.Open(path, nullptr)) return;
    uint8_t sectors[2 * vorn::kCdSectorBytes];
    for (int t = disc.FirstTrack(); t <= disc.LastTrack(); ++t) {
        disc.TrackLengthMs(t);
        disc.ReadAudio(disc.StartLba(t), 2, sectors);
    }
}

void PutBe32(std::string* out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One audio sector, then a footer whose first chunk holds `packs` as CD-TEXT
// and an ETNF table of that one track.
std::string NrgWithCdText(const std::string& packs) {
    std::string image(vorn::kCdSectorBytes, '\0');
    const uint32_t footer = static_cast<uint32_t>(image.size());
    image += "CDTX";
    PutBe32(&image, static_cast<uint32_t>(packs.size()));
    image += packs;
    image += "ETNF";
    PutBe32(&image, 20);
    for (uint32_t v : {0u, uint32_t(vorn::kCdSectorBytes), 7u, 0u, 0u}) PutBe32(&image, v);
    image += "END!";
    PutBe32(&image, 0);
    image += "NERO";
    PutBe32(&image, footer);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        if (!vorn::CheckNrgImage(body, body.size(), nullptr)) return 0;
        const std::string path = Folder() + "/image.nrg";
        if (vorn::WriteFileAtomic(path, body)) OpenAndRead(path);
        unlink(path.c_str());
    } else if (data[0] & 2) {
        if (!vorn::CheckCdText(body, nullptr)) return 0;
        const std::string path = Folder() + "/text.nrg";
        if (vorn::WriteFileAtomic(path, NrgWithCdText(body))) OpenAndRead(path);
        unlink(path.c_str());
    } else {
        std::string sheet;
        if (!vorn::RewriteTocSheet(body, Folder(), &sheet, nullptr)) return 0;
        const std::string path = Folder() + "/sheet.toc";
        if (vorn::WriteFileAtomic(path, body)) OpenAndRead(path);
        unlink(path.c_str());
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// Disc images through the checks, and what they let through into libcdio:
// the first byte picks an NRG image (odd) or a TOC sheet (even) of the rest.
// A TOC sheet's folder holds "a.bin" (ten sectors) to name.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        if (!vorn::CheckNrgImage(body, body.size(), nullptr)) return 0;
        const std::string path = Folder() + "/image.nrg";
        if (vorn::WriteFileAtomic(path, body)) OpenAndRead(path);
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

// SPDX-License-Identifier: MIT
// The ROM loader over an arbitrary archive: every member is sized and read
// the way a game load does.
#include <minizip/unzip.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gamemusic/arcade/rom_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char path[] = "/tmp/vorn-romfuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    const bool written = write(fd, data, size) == ssize_t(size);
    close(fd);
    vorn::RomArchive zip;
    if (written && zip.OpenPath(path)) {
        // Names as the archive lists them, then the reads a game load does.
        std::vector<std::string> names;
        unzFile z = unzOpen64(path);
        for (int r = z ? unzGoToFirstFile(z) : UNZ_EOF; r == UNZ_OK && names.size() < 64;
             r = unzGoToNextFile(z)) {
            // minizip leaves a name that fills the buffer unterminated: take
            // the length it reports.
            char name[256];
            unz_file_info64 info;
            if (unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0) ==
                UNZ_OK)
                names.emplace_back(name, std::min<size_t>(info.size_filename, sizeof name));
        }
        if (z) unzClose(z);
        for (const std::string& n : names) {
            const int64_t s = zip.MemberSize(n);
            if (s < 0 || s > (1 << 20)) continue;
            std::vector<uint8_t> buf(size_t(s) + 1);
            zip.ReadMember(n, buf.data(), uint64_t(s));
        }
    }
    unlink(path);
    return 0;
}

// SPDX-License-Identifier: MIT
// The ROM loader over an arbitrary archive: every member is sized and read
// the way a game load does.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gamemusic/arcade/rom_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char path[] = "/tmp/vorn-romfuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    const bool written = write(fd, data, size) == ssize_t(size);
    close(fd);
    vorn::ZipArchive zip;
    std::vector<vorn::ArchiveMember> members;
    if (written && zip.Open(path) && zip.List(&members)) {
        // Names as the archive lists them, then the reads a game load does.
        if (members.size() > 64) members.resize(64);
        for (const vorn::ArchiveMember& m : members) {
            const int64_t s = vorn::RomArchiveMemberSize(zip, m.name);
            if (s < 0 || s > (1 << 20)) continue;
            std::vector<uint8_t> buf(size_t(s) + 1);
            vorn::RomArchiveReadMember(zip, m.name, buf.data(), uint64_t(s));
        }
    }
    unlink(path);
    return 0;
}

// SPDX-License-Identifier: MIT
// Archive members from hostile bytes: the input becomes a zip or RAR file
// (first byte chooses), its member list is read within a bound, and a few
// member names are opened and read whole.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/io/archive_members.h"
#include "engine/io/vfile.h"
#include "engine/io/zip_archive.h"

namespace {

std::string ArchivePath(const char* ext) {
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn-fuzz-" + std::to_string(getpid()) + ext;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool rar = data[0] & 1;
    const std::string path = ArchivePath(rar ? ".rar" : ".zip");
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    {
        std::vector<vorn::ArchiveMember> members;
        vorn::ArchiveListBounds bounds;
        bounds.maxMembers = 64;
        bounds.maxNameBytes = 4096;
        if (rar) {
            vorn::ListRarMembers(path, &members, &bounds);
        } else {
            vorn::ZipArchive zip;
            if (zip.Open(path)) zip.List(&members, &bounds);
        }
    }
    for (const char* member : {"a", "a.mp3", "dir/b.txt", "A.MP3"}) {
        vorn::VFilePtr v(vorn::VFile::Open(path + ">" + member));
        if (!v) continue;
        char buf[4096], line[256];
        vorn::VFile::Size(v.get());
        vorn::VFile::ReadLine(v.get(), line, sizeof line);
        vorn::VFile::Seek(v.get(), -16, 2);
        vorn::VFile::Seek(v.get(), 0, 0);
        while (vorn::VFile::Read(v.get(), buf, sizeof buf) > 0) {
        }
    }
    unlink(path.c_str());
    return 0;
}

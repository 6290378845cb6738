// SPDX-License-Identifier: MIT
// Opening by path: the top of the virtual file layer. It dispatches down to
// the openers of archive members (vfile_zip.cpp, vfile_rar.cpp, vfile_met.cpp)
// and of HTTP streams (http_client.cpp); none of them comes back here.
#include "engine/io/vfile.h"

#include <strings.h>

#include <algorithm>

#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/io/vfile_internal.h"

namespace vorn {

namespace {

bool EqualsNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

}  // namespace

VFile* VFile::Open(const std::string& path) { return Open(path, kMaxMemberBytes); }

VFile* VFile::Open(const std::string& path, uint64_t maxMemberBytes) {
    if (IsUrl(path.c_str())) return OpenUrl(path);
    GlobalLog().Write("open:");
    GlobalLog().Write(path);
    GlobalLog().Write("\n");

    int fd = OpenRegularFile(path);
    if (fd >= 0) return VFileBuilder::NewLocal(fd);

    int sep = FindArchiveSeparator(path.c_str());
    if (sep <= 0) return nullptr;
    std::string container = path.substr(0, static_cast<size_t>(sep));
    std::string member = path.substr(static_cast<size_t>(sep) + 1);
    if (member.empty()) return nullptr;
    const char* ext = GetExtensionPart(container.c_str());
    if (EqualsNoCase(ext, ".zip") || EqualsNoCase(ext, ".mp3"))
        return OpenZipMember(container, member, maxMemberBytes);
    if (EqualsNoCase(ext, ".rar")) return OpenRarMember(container, member, maxMemberBytes);
    if (EqualsNoCase(ext, ".met")) return OpenMetMember(container, member);
    return nullptr;
}

// The client sits below the openers, so a plain path comes back here to be opened.
VFile* VFile::OpenHttp(const std::string& url, bool wait, const char* extraHeaders) {
    bool isPath = false;
    VFile* f = RequestHttp(url, wait, extraHeaders, &isPath);
    return isPath ? Open(url) : f;
}

VFile* VFile::OpenUrl(const std::string& url) { return OpenHttp(url, true, nullptr); }

int VFile::SeekAbsolute(VFile** handle, int64_t position) {
    if (!handle || !*handle) return 0;
    VFile* f = *handle;
    if (f->m_kind != VFileKind::HttpStream) return Seek(f, position, 0) >= 0 ? 1 : 0;
    if (position < 0) return 0;
    VFile* fresh = OpenUrl(f->m_name);
    if (!fresh) return 0;
    Close(f);
    *handle = fresh;
    while (position > 0) {
        int step = static_cast<int>(std::min<int64_t>(position, 1 << 30));
        int got = Read(fresh, nullptr, step);
        if (got <= 0) break;
        position -= got;
    }
    return 1;
}

}  // namespace vorn

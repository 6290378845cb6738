// SPDX-License-Identifier: MIT
// Members of online containers described by ".met" files, and their
// download cache under the program folder.
#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "engine/io/http_settings.h"
#include "engine/io/key_value_file.h"
#include "engine/io/utils.h"
#include "engine/io/vfile_internal.h"
#include "platform/files.h"
#include "platform/program_folder.h"
#include "platform/socket.h"

namespace vorn {

namespace {

constexpr size_t kSzipHeaderBytes = 8;
constexpr int kDownloadPiece = 64 << 10;
constexpr uint64_t kSzipMaxRatio = 64;

std::mutex s_cacheLock;
std::string s_cacheFolder;  // empty: the default under the program folder

std::string WithTrailingSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

uint64_t Fnv1a64(const std::string& text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// The file name part with anything unusual replaced, so a hostile member name
// can never leave the cache folder.
std::string SafeFileName(const std::string& key) {
    std::string name = GetFileNamePart(key.c_str());
    for (char& c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        bool ok = (u >= 0x80) || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                  (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_';
        if (!ok) c = '_';
    }
    if (name.size() > 100) name.resize(100);
    return name;
}

// Inflates the zlib body after the 8-byte header, at most 64 times the
// download; false on a zlib error, an unfinished stream or an empty result.
bool UnpackSzip(const std::string& packed, std::string* out) {
    if (packed.size() <= kSzipHeaderBytes) return false;
    const uint64_t limit = std::min<uint64_t>(packed.size() * kSzipMaxRatio, kMaxMemberBytes);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + kSzipHeaderBytes));
    z.avail_in = static_cast<uInt>(packed.size() - kSzipHeaderBytes);
    std::string result;
    char chunk[1 << 15];
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END) break;
        size_t produced = sizeof chunk - z.avail_out;
        if (result.size() + produced > limit) {
            r = Z_BUF_ERROR;
            break;
        }
        result.append(chunk, produced);
        if (r == Z_OK && produced == 0 && z.avail_in == 0) {
            r = Z_BUF_ERROR;  // the input ended before the stream did
            break;
        }
    }
    inflateEnd(&z);
    if (r != Z_STREAM_END || result.empty()) return false;
    *out = std::move(result);
    return true;
}

// The whole body of `url`, or false. A body shorter than its announced length
// is a failure, never a short member. Memory grows with what arrived, not with
// what the server announced, and the body must end within the whole-body
// time-out, however the server paces it.
bool Download(const std::string& url, std::string* out) {
    using Clock = std::chrono::steady_clock;
    bool isPath = false;  // stays false: the URL is an http:// one (ResolveMetMember)
    VFilePtr f(RequestHttp(url, true, nullptr, &isPath));
    if (!f) return false;
    HttpStreamState* s = VFileBuilder::Stream(f.get());
    const int64_t length = s->contentLength;
    if (length < 0 || static_cast<uint64_t>(length) > kMaxMemberBytes) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(GetHttpTimeouts().wholeBodyMs);
    std::string data;
    std::vector<char> buf(kDownloadPiece);
    try {
        while (static_cast<int64_t>(data.size()) < length) {
            if (Clock::now() >= deadline) return false;
            // One byte with the read time-out, then whatever else has arrived.
            int n = VFile::Read(f.get(), buf.data(), 1);
            if (n <= 0) return false;
            const int64_t room = std::min<int64_t>(length - static_cast<int64_t>(data.size()) - 1,
                                                   kDownloadPiece - 1);
            if (room > 0) {
                const int more =
                    VFile::ReadAvailable(f.get(), buf.data() + 1, static_cast<int>(room));
                if (more > 0) n += more;
            }
            data.append(buf.data(), static_cast<size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    *out = std::move(data);
    return true;
}

}  // namespace

int SetCacheFolder(const std::string& folder) {
    std::string f = WithTrailingSlash(folder);
    MakeFolders(f);
    std::lock_guard lk(s_cacheLock);
    s_cacheFolder = f;
    return 1;
}

std::string CacheFolder() {
    {
        std::lock_guard lk(s_cacheLock);
        if (!s_cacheFolder.empty()) return s_cacheFolder;
    }
    return ProgramFolder() + "dat/cache/";
}

std::string CachedMemberPath(const std::string& key) {
    char hash[17];
    snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a64(key)));
    return CacheFolder() + hash + "_" + SafeFileName(key);
}

VFile* OpenCachedMember(const std::string& key) {
    if (key.empty()) return nullptr;
    int fd = OpenRegularFile(CachedMemberPath(key));
    return fd < 0 ? nullptr : VFileBuilder::NewLocal(fd);
}

bool WriteCachedMember(const std::string& key, const void* data, size_t size) {
    if (key.empty() || !data) return false;
    std::string folder = CacheFolder();
    if (!MakeFolders(folder)) return false;
    return WriteFileAtomic(CachedMemberPath(key), data, size);
}

namespace {

// The descriptor is a local file or a URL, never an archive member (the path
// dispatcher splits at the first '>'); opened here, below the dispatcher,
// which comes here for the members.
VFile* OpenDescriptor(const std::string& metPath) {
    if (!IsUrl(metPath.c_str())) {
        const int fd = OpenRegularFile(metPath);
        return fd >= 0 ? VFileBuilder::NewLocal(fd) : nullptr;
    }
    bool isPath = false;
    VFile* f = RequestHttp(metPath, true, nullptr, &isPath);
    return isPath ? nullptr : f;
}

}  // namespace

bool ResolveMetMember(const std::string& metPath, const std::string& member,
                      MetMemberRequest* out) {
    KeyValueFile met;
    if (member.empty()) return false;
    VFilePtr descriptor(OpenDescriptor(metPath));
    if (!met.Read(descriptor.get(), metPath)) return false;
    std::string type, host, basePath, arc;
    met.GetString("TYPE", &type);
    met.GetString("HOST", &host);
    met.GetString("BasePath", &basePath);
    met.GetString("ARC", &arc);
    if (host.empty()) return false;
    std::string url = "http://" + host + basePath;
    if (type == "MDXONLINE" && strcasecmp(GetExtensionPart(member.c_str()), ".pdx") == 0) {
        std::string pdxFolder;
        met.GetString("MXDRV_PDXURL", &pdxFolder);
        url += pdxFolder + GetFileNamePart(member.c_str());
    } else {
        url += member;
    }
    out->szip = arc == "SZIP";
    if (out->szip) url += ".szip";
    out->url = std::move(url);
    return true;
}

namespace {

std::string CacheKey(const std::string& url) { return url.substr(7); }  // host, port and path

// A member whose fetch failed is not fetched again for a while: each format
// that tries a file opens it in turn, and a slow server would be waited for
// once per format.
constexpr auto kFailureMemory = std::chrono::seconds(60);
struct MetFailures {
    std::mutex lock;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> list;
};

// One memory per process: the formats that try a member live in modules.
MetFailures& Failures() {
    static MetFailures s_failures;
    return s_failures;
}

bool FailedLately(const std::string& url) {
    const auto now = std::chrono::steady_clock::now();
    MetFailures& f = Failures();
    std::lock_guard lk(f.lock);
    std::erase_if(f.list, [now](const auto& e) { return now - e.second >= kFailureMemory; });
    return std::any_of(f.list.begin(), f.list.end(),
                       [&url](const auto& e) { return e.first == url; });
}

void NoteFailure(const std::string& url) {
    MetFailures& f = Failures();
    std::lock_guard lk(f.lock);
    if (f.list.size() >= 256) f.list.erase(f.list.begin());
    f.list.emplace_back(url, std::chrono::steady_clock::now());
}

bool FetchResolved(const MetMemberRequest& req, std::string* out) {
    if (FailedLately(req.url)) return false;
    std::string body;
    if (!Download(req.url, &body)) {
        // A fetch its owner cancelled says nothing of the server.
        if (!ThreadCancelled()) NoteFailure(req.url);
        return false;
    }
    if (req.szip) {
        std::string unpacked;
        if (!UnpackSzip(body, &unpacked)) {
            NoteFailure(req.url);
            return false;
        }
        body = std::move(unpacked);
    }
    WriteCachedMember(CacheKey(req.url), body.data(), body.size());
    *out = std::move(body);
    return true;
}

}  // namespace

bool FetchMetMember(const std::string& metPath, const std::string& member, std::string* out) {
    MetMemberRequest req;
    if (!ResolveMetMember(metPath, member, &req)) return false;
    return FetchResolved(req, out);
}

VFile* OpenMetMember(const std::string& metPath, const std::string& member) {
    MetMemberRequest req;
    if (!ResolveMetMember(metPath, member, &req)) return nullptr;
    if (VFile* cached = OpenCachedMember(CacheKey(req.url))) return cached;
    std::string body;
    if (!FetchResolved(req, &body)) return nullptr;
    TempFileWriter out;
    if (!out.Write(body.data(), body.size())) return nullptr;
    return out.Finish();
}

}  // namespace vorn

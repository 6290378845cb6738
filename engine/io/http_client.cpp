// SPDX-License-Identifier: MIT
#include "engine/io/http_client.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/io/vfile.h"
#include "engine/io/vfile_internal.h"
#include "platform/socket.h"

namespace vorn {

namespace {

constexpr size_t kMaxHost = 255;
constexpr int kHeaderLineBytes = 512;
// A status or header line longer than this, or a head longer than the second,
// is no answer of a web server: the request fails at once.
constexpr int32_t kMaxHeaderLine = 8 << 10;
constexpr int64_t kMaxHeadBytes = 64 << 10;

using Clock = std::chrono::steady_clock;

// Milliseconds left before `deadline`, at most `limit`; 0 once it passed.
int MsLeft(Clock::time_point deadline, int limit) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, limit));
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = strlen(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/<major>.<minor> <status>": the status when major is 1, else -1.
int ParseStatusLine(const char* line) {
    if (strncmp(line, "HTTP/", 5) != 0) return -1;
    const char* p = line + 5;
    if (!IsDigit(*p)) return -1;
    int major = 0;
    while (IsDigit(*p) && major < 1000) major = major * 10 + (*p++ - '0');
    if (*p++ != '.' || !IsDigit(*p)) return -1;
    while (IsDigit(*p)) ++p;
    if (*p != ' ') return -1;
    while (*p == ' ') ++p;
    int status = 0, digits = 0;
    while (IsDigit(*p) && digits < 4) {
        status = status * 10 + (*p++ - '0');
        ++digits;
    }
    if (digits != 3 || major != 1) return -1;
    return status;
}

// The decimal number of a Content-Length value; -1 when it is not one.
int64_t ParseLength(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!IsDigit(*p)) return -1;
    int64_t n = 0;
    while (IsDigit(*p)) {
        if (n > (int64_t{1} << 50)) return -1;
        n = n * 10 + (*p++ - '0');
    }
    while (*p == ' ' || *p == '\t') ++p;
    return *p ? -1 : n;
}

// True when `text` starts with a URI scheme ("name:" before any '/', '?', '#').
bool HasScheme(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == 0 || colon == std::string::npos) return false;
    for (size_t i = 0; i < colon; ++i) {
        char c = text[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && (IsDigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

VFile* FailStream(VFile* f) {
    VFile::Close(f);
    return nullptr;
}

// `deadline`: the end of the whole request, redirects included, up to the
// first byte of the body (or the end of the request when not waiting).
VFile* OpenHttpChain(const std::string& url, bool wait, const char* extra, int redirectsLeft,
                     Clock::time_point deadline, bool* isPath) {
    GlobalLog().Write("streamopen:");
    GlobalLog().Write(url.substr(0, url.find('?')));
    GlobalLog().Write("\n");

    if (!StartsWithNoCase(url, "http://")) {
        // A plain path is opened as a file by VFile::OpenHttp: the openers sit above the client.
        if (!IsUrl(url.c_str()) && !HasScheme(url)) *isPath = true;
        return nullptr;
    }
    std::string work = url;
    for (char& c : work) {
        if (c == '\\') c = '/';
    }
    if (work.find('/', 7) == std::string::npos) work += '/';

    std::string host;
    int port = 80;
    int pathIndex = ParseHostPort(work, &host, &port);
    if (pathIndex < 0) return nullptr;
    for (char c : host) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '@')
            return nullptr;  // nothing may leak into the headers
    }
    std::string hostHeader = port == 80 ? host : host + ":" + std::to_string(port);

    const HttpRequestSettings settings = GetHttpRequestSettings();
    const std::string& userAgent = settings.userAgent;
    const std::string& proxy = settings.proxy;
    const HttpTimeouts& timeouts = settings.timeouts;
    std::string connectHost = host, target;
    int connectPort = port;
    if (!proxy.empty()) {
        connectPort = 80;
        if (ParseHostPort("http://" + proxy + "/", &connectHost, &connectPort) < 0) return nullptr;
        target = EscapeRequestTarget(work);
    } else {
        std::string path = work.substr(static_cast<size_t>(pathIndex));
        target = EscapeRequestTarget(path.empty() ? "/" : path);
    }

    auto addr = ResolveIpv4(connectHost, static_cast<uint16_t>(connectPort));
    if (!addr) return nullptr;
    int connectMs = MsLeft(deadline, timeouts.connectMs);
    if (connectMs <= 0) return nullptr;
    int sock = ConnectTcp(*addr, connectMs, CountedConnect);
    if (sock < 0) return nullptr;

    std::string request = "GET " + target + " HTTP/1.0\r\nHost: " + hostHeader +
                          "\r\nUser-Agent: " + userAgent + "\r\n" + (extra ? extra : "") +
                          "Connection: close\r\n\r\n";
    const int sendMs = MsLeft(deadline, timeouts.connectMs);
    SetSocketTimeouts(sock, 0, std::max(sendMs, 1));
    if (sendMs <= 0 || !SendAll(sock, request, sendMs)) {
        CountedCloseSocket(sock);
        return nullptr;
    }
    SetSocketTimeouts(sock, 0, 0);

    VFile* f = VFileBuilder::NewStream(sock, url);
    if (!f || !wait) return f;

    std::string location;
    switch (ReadResponseHead(f, MsLeft(deadline, timeouts.headerMs), &location)) {
        case ResponseHead::Body:
            return f;
        case ResponseHead::Failed:
            return FailStream(f);
        case ResponseHead::Redirect:
            break;
    }
    VFile::Close(f);
    if (redirectsLeft <= 0) return nullptr;
    std::string next = ResolveRedirect(url, location);
    if (next.empty()) return nullptr;
    return OpenHttpChain(next, wait, extra, redirectsLeft - 1, deadline, isPath);
}

}  // namespace

ResponseHead ReadResponseHead(VFile* f, int headerMs, std::string* location) {
    HttpStreamState& s = *VFileBuilder::Stream(f);
    const auto deadline = Clock::now() + std::chrono::milliseconds(headerMs);
    bool statusSeen = false;
    int64_t headBytes = 0;
    char line[kHeaderLineBytes];
    for (;;) {
        if (Clock::now() >= deadline || ThreadCancelled()) return ResponseHead::Failed;
        int32_t lf = -1;
        {
            std::unique_lock lk(s.lock);
            if (!s.ring.FindByte('\n', &lf)) {
                // A line that does not end within the bound never will.
                if (s.ring.BufferedBytes() > kMaxHeaderLine) return ResponseHead::Failed;
                if (s.state.load() != 0) return ResponseHead::Failed;  // the headers will never end
                const auto now = Clock::now();
                if (now < deadline)
                    s.changed.wait_for(lk, std::min<Clock::duration>(std::chrono::milliseconds(100),
                                                                     deadline - now));
                continue;
            }
        }
        headBytes += int64_t{lf} + 1;
        if (lf > kMaxHeaderLine || headBytes > kMaxHeadBytes) return ResponseHead::Failed;
        if (!VFile::ReadLine(f, line, sizeof line)) return ResponseHead::Failed;
        if (!statusSeen) {
            int status = ParseStatusLine(line);
            if (status != 200 && status != 302) return ResponseHead::Failed;
            statusSeen = true;
            continue;
        }
        if (line[0] == '\0') return ResponseHead::Body;
        if (strncasecmp(line, "Content-Length:", 15) == 0) {
            s.contentLength = ParseLength(line + 15);
        } else if (strncasecmp(line, "Location:", 9) == 0) {
            // Followed whatever the status was.
            const char* p = line + 9;
            while (*p == ' ' || *p == '\t') ++p;
            if (!*p) return ResponseHead::Failed;
            *location = p;
            return ResponseHead::Redirect;
        }
    }
}

int ParseHostPort(const std::string& url, std::string* host, int* port) {
    if (url.size() < 7) return -1;
    size_t end = url.find('/', 7);
    if (end == std::string::npos) end = url.size();
    std::string h = url.substr(7, end - 7);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
        std::string digits = h.substr(colon + 1);
        h.resize(colon);
        if (!digits.empty()) {
            if (digits.size() > 5) return -1;
            int p = 0;
            for (char c : digits) {
                if (!IsDigit(c)) return -1;
                p = p * 10 + (c - '0');
            }
            if (p < 1 || p > 65535) return -1;
            *port = p;
        }
    }
    if (h.empty() || h.size() > kMaxHost) return -1;
    *host = h;
    return static_cast<int>(end);
}

std::string EscapeRequestTarget(const std::string& path) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(path.size() * 3);
    for (char ch : path) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out += '+';
        } else if (c == '#' || c < 0x20 || c >= 0x7f) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string ResolveRedirect(const std::string& base, const std::string& location) {
    std::string loc = location;
    while (!loc.empty() && (loc.back() == ' ' || loc.back() == '\t' || loc.back() == '\r'))
        loc.pop_back();
    if (loc.empty()) return {};
    if (StartsWithNoCase(loc, "http://")) return loc;
    if (HasScheme(loc)) return {};  // https://, ftp://, ...
    if (!StartsWithNoCase(base, "http://")) return {};
    if (loc.compare(0, 2, "//") == 0) return "http:" + loc;
    size_t hostEnd = base.find_first_of("/?#", 7);
    if (hostEnd == std::string::npos) hostEnd = base.size();
    std::string origin = base.substr(0, hostEnd);
    if (loc[0] == '/') return origin + loc;
    std::string path = base.substr(hostEnd);
    path = path.substr(0, path.find_first_of("?#"));
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "/" : path.substr(0, slash + 1);
    if (loc[0] == '?') return origin + path + loc;
    return origin + folder + loc;
}

VFile* RequestHttp(const std::string& url, bool wait, const char* extraHeaders, bool* isPath) {
    *isPath = false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(GetHttpTimeouts().firstByteMs);
    return OpenHttpChain(url, wait, extraHeaders, kMaxRedirects, deadline, isPath);
}

}  // namespace vorn

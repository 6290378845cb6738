// SPDX-License-Identifier: MIT
#include "engine/io/utils.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace vorn {

namespace {
struct TrafficCounters {
    std::atomic<int> openSockets{0};
    std::atomic<int64_t> receivedBytes{0};
    std::atomic<int64_t> fileReadBytes{0};
};

// One set per process: a format module's reads and connections count in the
// program's, which the top bar shows.
TrafficCounters& Traffic() {
    static TrafficCounters s_counters;
    return s_counters;
}

// A local path splits at '/' alone (':' and '\\' are ordinary characters of a
// Linux file name); past the archive join '>' a member name also splits at
// '\\', as archives made on Windows name their folders.
bool IsSeparator(char c, bool inMember) { return c == '/' || c == '>' || (inMember && c == '\\'); }

int ClampToInt(int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }
}  // namespace

int CharByteLength(const char* p) {
    int n = Utf8SequenceLength(static_cast<unsigned char>(*p));
    for (int k = 1; k < n; ++k)
        if (p[k] == '\0') return k;
    return n;
}

int CharByteLength(const char* p, int available) {
    if (available <= 1) return 1;
    const int n = std::min(Utf8SequenceLength(static_cast<unsigned char>(*p)), available);
    for (int k = 1; k < n; ++k)
        if (p[k] == '\0') return k;
    return n;
}

size_t TextLength(const char* s) { return strlen(s); }

size_t CopyTextBounded(char* dst, const char* src, size_t n) {
    size_t i = 0;
    while (i + 1 < n && src[i]) {
        dst[i] = src[i];
        ++i;
    }
    dst[i] = '\0';
    return i;
}

void MemCopy(void* dst, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
}

void MemFill(void* dst, int value, size_t n) { memset(dst, value, n); }

int MulDivRounded(int a, int b, int c) {
    if (c == 0) return -1;
    int64_t num = static_cast<int64_t>(a) * b;
    int64_t q = num / c;
    int64_t r = num % c;
    // Round half away from zero, as the platform's MulDiv does.
    if (2 * (r < 0 ? -r : r) >= (c < 0 ? -static_cast<int64_t>(c) : c))
        q += ((num < 0) != (c < 0)) ? -1 : 1;
    if (q > INT_MAX || q < INT_MIN) return -1;
    return static_cast<int>(q);
}

int FindLineEnd(const char* text, int length, int* next) {
    int i = 0;
    while (i < length) {
        char c = text[i];
        if (c == '\r') {
            *next = i + 2;
            return i;
        }
        if (c == '\n') {
            *next = i + 1;
            return i;
        }
        if (c == '\0') {
            *next = i;
            return i;
        }
        i += CharByteLength(text + i, length - i);
    }
    *next = i;
    return i;
}

bool IsUrl(const char* text) { return !strncmp(text, "http://", 7) || !strncmp(text, "ftp://", 6); }

bool IsDiscImageName(std::string_view name) {
    if (name.size() < 5) return false;
    const std::string_view ext = name.substr(name.size() - 4);
    return strncasecmp(ext.data(), ".cue", 4) == 0 || strncasecmp(ext.data(), ".nrg", 4) == 0 ||
           strncasecmp(ext.data(), ".toc", 4) == 0;
}

bool IsDiscSource(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    return S_ISBLK(st.st_mode) || (S_ISREG(st.st_mode) && IsDiscImageName(path));
}

void UrlEscape(const char* src, char* dst) {
    static const char kHex[] = "0123456789abcdef";
    for (; *src; ++src) {
        unsigned char c = static_cast<unsigned char>(*src);
        if (c == '#' || c == '&' || c == '+' || c == '?' || c >= 0x80) {
            *dst++ = '%';
            *dst++ = kHex[c >> 4];
            *dst++ = kHex[c & 15];
        } else {
            *dst++ = static_cast<char>(c);
        }
    }
    *dst = '\0';
}

int GetFolderPart(char* dst, const char* path, int n) {
    int folder = 0;
    int i = 0;
    bool inMember = false;
    while (i < n - 1 && path[i]) {
        int len = CharByteLength(path + i);
        if (i + len > n - 1) break;
        if (dst) memcpy(dst + i, path + i, static_cast<size_t>(len));
        if (len == 1 && IsSeparator(path[i], inMember)) folder = i + 1;
        inMember |= len == 1 && path[i] == '>';
        i += len;
    }
    if (dst && n > 0) dst[folder] = '\0';
    return folder;
}

int GetPathWithoutExtension(char* dst, const char* path, int n) {
    int dot = -1;
    int i = 0;
    bool inMember = false;
    while (i < n - 1 && path[i]) {
        int len = CharByteLength(path + i);
        if (i + len > n - 1) break;
        if (dst) memcpy(dst + i, path + i, static_cast<size_t>(len));
        if (len == 1 && IsSeparator(path[i], inMember)) dot = -1;
        inMember |= len == 1 && path[i] == '>';
        if (len == 1 && path[i] == '.' && i > 0) dot = i;
        i += len;
    }
    int result = dot > 0 ? dot : i;
    if (dst && n > 0) dst[result] = '\0';
    return result;
}

const char* GetFileNamePart(const char* path) {
    const char* name = path;
    const char* p = path;
    bool inMember = false;
    while (*p) {
        int len = CharByteLength(p);
        if (p[len] == '\0') break;  // the last character is never a separator
        if (len == 1 && IsSeparator(*p, inMember)) name = p + 1;
        inMember |= len == 1 && *p == '>';
        p += len;
    }
    return name;
}

const char* GetExtensionPart(const char* path) {
    const char* dot = nullptr;
    const char* p = path;
    bool inMember = false;
    while (*p) {
        int len = CharByteLength(p);
        if (p[len] == '\0') break;  // a trailing dot is no extension
        if (len == 1 && IsSeparator(*p, inMember)) dot = nullptr;
        inMember |= len == 1 && *p == '>';
        if (len == 1 && *p == '.' && p != path) dot = p;
        p += len;
    }
    return dot ? dot : path + strlen(path);
}

int CountedConnect(int sock, const sockaddr* addr, socklen_t len) {
    int r = connect(sock, addr, len);
    if (r == 0) Traffic().openSockets.fetch_add(1, std::memory_order_relaxed);
    return r;
}

ssize_t CountedRecv(int sock, void* buf, size_t size, int flags) {
    ssize_t r = recv(sock, buf, size, flags);
    if (r > 0) Traffic().receivedBytes.fetch_add(r, std::memory_order_relaxed);
    return r;
}

int CountedCloseSocket(int sock) {
    if (sock == 0 || sock == -1) return 0;
    std::atomic<int>& open = Traffic().openSockets;
    int cur = open.load(std::memory_order_relaxed);
    while (cur > 0 && !open.compare_exchange_weak(cur, cur - 1, std::memory_order_relaxed)) {
    }
    return close(sock);
}

void TakeNetworkCounters(int* openSockets, int* receivedBytes, int* zero) {
    TrafficCounters& traffic = Traffic();
    *openSockets = traffic.openSockets.load(std::memory_order_relaxed);
    *receivedBytes = ClampToInt(traffic.receivedBytes.exchange(0, std::memory_order_relaxed));
    *zero = 0;
}

void AddFileReadBytes(int64_t bytes) {
    if (bytes > 0) Traffic().fileReadBytes.fetch_add(bytes, std::memory_order_relaxed);
}

void TakeFileCounters(int* readBytes, int* zero1, int* zero2) {
    *readBytes = ClampToInt(Traffic().fileReadBytes.exchange(0, std::memory_order_relaxed));
    *zero1 = 0;
    *zero2 = 0;
}

void* HeapAllocate(size_t size) { return malloc(size ? size : 1); }
void* HeapReallocate(void* block, size_t size) { return realloc(block, size ? size : 1); }
int HeapRelease(void* block) {
    free(block);
    return 1;
}

}  // namespace vorn

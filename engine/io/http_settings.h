// SPDX-License-Identifier: MIT
// The HTTP client's settings: user agent, proxy and time limits. They sit
// below the client and the stream readers, which both read them
// (engine/io/http_client.h tells how the client uses them).
//
// Threads: any thread may set or read them at any time; a request copies them
// under a lock at its start.
#pragma once

#include <string>

namespace vorn {

constexpr const char* kDefaultHttpUserAgent = "vorn/20040828";

// At most 128 characters are kept. Defaults to kDefaultHttpUserAgent.
void SetHttpUserAgent(const std::string& text);
// "host" or "host:port" of an HTTP proxy (default port 80); empty for direct
// connections. At most 259 characters are kept.
void SetHttpProxy(const std::string& text);

// Time limits of the client and of stream reads, in milliseconds.
struct HttpTimeouts {
    int connectMs = 10000;       // connecting, and sending the request
    int headerMs = 5200;         // status line and headers, over the whole header phase
    int readMs = 5000;           // VFile::Read waiting for missing stream bytes
    int waitBufferedMs = 15000;  // VFile::WaitBuffered on a connected but silent stream
    // A key=value answer or a catalog member read whole, from its first byte to its end.
    int wholeBodyMs = 30000;
    // A request from its start to the first byte of its body: connecting,
    // sending, the status line and headers, redirects included.
    int firstByteMs = 10000;
};
HttpTimeouts GetHttpTimeouts();
void SetHttpTimeouts(const HttpTimeouts& timeouts);

// All of the settings, copied together, as one request uses them.
struct HttpRequestSettings {
    std::string userAgent;
    std::string proxy;
    HttpTimeouts timeouts;
};
HttpRequestSettings GetHttpRequestSettings();

}  // namespace vorn

// SPDX-License-Identifier: MIT
// The HTTP client: a GET whose response arrives in a VFile stream.
//
// VFile::OpenHttp(url, wait, extraHeaders) (declared in vfile.h) connects to
// the URL's host (or to the proxy), sends
//     GET <target> HTTP/1.0
//     Host: <host>[:<port> when not 80]
//     User-Agent: <the user agent>
//     <extra header lines, each ending in CR LF>
//     Connection: close
// and returns a stream handle. HTTP/1.0 keeps servers from answering with a
// chunked body. With `wait` false the handle's first bytes are the raw
// response (status line and headers included; the radio adapter reads them
// itself). With `wait` true the status line must be "HTTP/1.x 200" or
// "HTTP/1.x 302", the headers are consumed ("Content-Length" gives
// VFile::Size) and the first bytes are the body; a "Location" header (whatever
// the status) is followed, resolved against the request URL, at most
// kMaxRedirects times and to http:// URLs only. A status or header line
// longer than 8 KB, or a head longer than 64 KB, fails the request. The whole
// request, redirects included, must reach the first byte of its body within
// HttpTimeouts::firstByteMs (without `wait`: must be connected and sent
// within it). A path that is not a URL goes
// to VFile::Open; other schemes fail. VFile::OpenUrl(url) is OpenHttp(url,
// true, none).
//
// Every failure returns null after releasing what the attempt took. Requests
// may be made from any thread at the same time; the settings below are copied
// under a lock at the start of each request.
#pragma once

#include <string>

namespace vorn {

constexpr const char* kDefaultHttpUserAgent = "vorn/20040828";
constexpr int kMaxRedirects = 5;

// At most 128 characters are kept. Defaults to kDefaultHttpUserAgent.
void SetHttpUserAgent(const std::string& text);
std::string HttpUserAgent();
// "host" or "host:port" of an HTTP proxy (default port 80); empty for direct
// connections. At most 259 characters are kept.
void SetHttpProxy(const std::string& text);
std::string HttpProxy();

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

// Host and port of "http://host[:port][/...]" (the scheme's 7 characters are
// skipped whatever they are). *port keeps the caller's default when the URL
// names none. Returns the index where the path begins ('/' or the end), or -1
// for an empty or overlong (> 255) host or a port that is not 1..65535.
int ParseHostPort(const std::string& url, std::string* host, int* port);

// The "server=host[:port]" line of a small settings file (such as "cddb.txt"):
// false when the file cannot be read or names no usable server; *port keeps
// the caller's default when the line names none.
bool ReadServerSetting(const std::string& path, std::string* host, int* port);

// The request target as sent: a blank becomes '+'; '#', control bytes and
// bytes of 0x80 and above become '%' and two lowercase hex digits; everything
// else (also '%', '?', '&', '=') stays.
std::string EscapeRequestTarget(const std::string& path);

// `location` resolved against the request URL `base` ("http://...", "//host/x",
// "/x", "x" relative to base's folder). Empty when the result would not be an
// http:// URL.
std::string ResolveRedirect(const std::string& base, const std::string& location);

}  // namespace vorn

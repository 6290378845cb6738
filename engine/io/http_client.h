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
// to VFile::Open; other schemes fail (the request itself is RequestHttp,
// engine/io/vfile_internal.h). VFile::OpenUrl(url) is OpenHttp(url,
// true, none).
//
// A request made, or a stream read, on a thread whose ConnectCanceller
// (platform/socket.h) is cancelled or past its deadline ends within a poll
// step: the request fails, a read answers as one that timed out.
//
// Every failure returns null after releasing what the attempt took. Requests
// may be made from any thread at the same time; the settings
// (engine/io/http_settings.h) are copied under a lock at the start of each
// request.
#pragma once

#include <string>

#include "engine/io/http_settings.h"

namespace vorn {

constexpr int kMaxRedirects = 5;

// Host and port of "http://host[:port][/...]" (the scheme's 7 characters are
// skipped whatever they are). *port keeps the caller's default when the URL
// names none. Returns the index where the path begins ('/' or the end), or -1
// for an empty or overlong (> 255) host or a port that is not 1..65535.
int ParseHostPort(const std::string& url, std::string* host, int* port);

// The "server=host[:port]" line of a small settings file (such as "cddb.txt"):
// false when the file cannot be read or names no usable server; *port keeps
// the caller's default when the line names none. Defined in key_value_load.cpp:
// it reads through KeyValueFile, which sits above this client.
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

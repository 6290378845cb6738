// SPDX-License-Identifier: MIT
// The pieces of the caster's web pages that do not need a running server:
// where a requested path leads inside the web root, which files are hidden,
// the content type, the admin certification of client addresses and the
// throttle on password guesses, chat texts and the play-list page window.
//
// Every type here is a plain value with no lock of its own; the caster holds
// them under its status lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// What a request path names inside `root` (an existing folder).
struct WebTarget {
    std::string file;     // the resolved path of a regular file inside the root
    bool hidden = false;  // some component of it starts with '.'
};

// The request path as the client sent it (percent escapes are decoded once,
// so "%2e%2e" is "..") resolved inside `root`: "/" and paths ending in '/'
// name "index.html" there. Refused (nullopt): no leading '/', a NUL, a ':'
// or '>', a "." or ".." component (separated by '/' or '\'), a path that does
// not exist, is not a regular file, or whose real path (symbolic links
// followed) lies outside the real path of the root.
std::optional<WebTarget> ResolveWebPath(const std::string& root, const std::string& path);

// "image/jpeg", "image/gif", "image/png" for ".jpg", ".gif", ".png" (without
// regard to case), "text/css" for ".css", otherwise "text/html".
const char* WebContentType(const std::string& file);
// True for a ".html" name (without regard to case): the file is a template.
bool IsWebTemplate(const std::string& file);

// Addresses certified by the admin password, each for 180 seconds.
class CertifiedClients {
public:
    static constexpr time_t kSeconds = 180;
    struct Record {
        uint32_t address = 0;  // 0: cleared, reusable
        time_t time = 0;
    };
    // The newest record of `address`: true while younger than 180 s; an
    // older one is cleared.
    bool IsCertified(uint32_t address, time_t now);
    void Certify(uint32_t address, time_t now);
    const std::vector<Record>& Records() const { return m_records; }

private:
    std::vector<Record> m_records;
};

// Slows password guessing: after a failed try an address must wait a second
// before its next try is even compared. Bounded: addresses whose last failure
// is long past are forgotten.
class PasswordThrottle {
public:
    static constexpr int64_t kWaitMs = 1000;
    // False when `address` failed less than a second before `nowMs`.
    bool MayTry(uint32_t address, int64_t nowMs) const;
    void Failed(uint32_t address, int64_t nowMs);
    size_t Size() const { return m_lastFailure.size(); }

private:
    std::map<uint32_t, int64_t> m_lastFailure;
};

// A chat or mini-window message as it may be kept and shown: control
// characters removed, bytes that are not UTF-8 converted as legacy text is
// (platform/text.h), at most 1024 bytes, cut on a character boundary.
constexpr size_t kMaxMessageBytes = 1024;
std::string CleanMessageText(const std::string& text);

// The first play-list row of a page of 20: `plist` (empty: 0), then "PREV"
// or "NEXT" in `button` move it by 20, then it is held inside 0..entries-20.
constexpr int kPlayListPageRows = 20;
int PlayListPageStart(const std::string& plist, const std::string& button, int entries);

}  // namespace vorn

// SPDX-License-Identifier: MIT
// The caster's outward requests: the source login to an Icecast server, its
// admin requests, the stream directory's requests, the back-off between
// relay logins, and the worker that sends one-shot GETs so that no caller
// (the GUI thread with a new title, the server thread after a close) waits
// on the network.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace vorn {

struct RelayLoginData {
    std::string host;
    std::string mount;  // without the leading '/'
    std::string password;
    int port = 0;
};

struct RelayStation {
    int bitrate = 0;
    std::string name, genre, url, description;
    bool isPublic = false;
};

// Every byte but letters, digits and "-._~" as '%' and two hex digits, so a
// value can hold '&', '=', '%' or blanks without changing the query.
std::string QueryEscape(const std::string& value);

// Icecast servers take a source in one of two forms. The current one is an
// HTTP request that the server answers:
//     SOURCE /<mount> HTTP/1.0, Basic authorization as the user "source",
//     the content type, the station's "ice-*" lines and its "x-audiocast-*"
//     lines;
// titles then go to "/admin/metadata" with the same authorization. The old
// one ("SOURCE <password> /<mount>", answered by nothing) is for servers that
// do not understand the current one; its titles go to "admin.cgi".

// "SOURCE <password> /<mount>\n\n" (the old form).
std::string RelaySourceLine(const RelayLoginData& relay);
// The "x-audiocast-*" lines and the empty line that ends them, each line
// ending in `eol`. `contentId` is written in decimal directly followed by
// the station name. Line breaks in the texts become blanks, so no text can
// end the block early.
std::string RelayHeaderBlock(const RelayStation& station, uint32_t contentId,
                             const char* eol = "\n");
// The whole request of the current form, its empty line included.
std::string RelaySourceRequest(const RelayLoginData& relay, const RelayStation& station,
                               uint32_t contentId);
// "Authorization: Basic ...\r\n" for the user "source" and the password.
std::string RelayAuthorization(const RelayLoginData& relay);
std::string Base64(const std::string& bytes);
// What the server made of a current-form login, from the bytes it answered
// (`closed`: it closed the connection after them).
enum class RelayAnswer {
    Accepted,       // "HTTP/1.x 200": the stream may follow
    Refused,        // another HTTP status: the server speaks this form and said no
    NotUnderstood,  // no HTTP answer, or closed without one: an old server
    Silent,         // nothing yet: no telling
    Unreachable,    // no connection to send the login on (never from the bytes)
};
RelayAnswer ClassifyRelayAnswer(const std::string& bytes, bool closed);
// ".../admin.cgi?mode=updinfo&pass=..&mount=/..&song=.." for `song` (old form).
std::string RelayUpdateUrl(const RelayLoginData& relay, const std::string& song);
// ".../admin.cgi?mode=shutdown&pass=..&mount=/.." (old form).
std::string RelayShutdownUrl(const RelayLoginData& relay);
// ".../admin/metadata?mount=/..&mode=updinfo&song=.." (current form; sent
// with RelayAuthorization).
std::string RelayMetadataUrl(const RelayLoginData& relay, const std::string& song);

// The waits before the relay logs in again after its connection closed:
// `first`, then twice as long each time, at most `max`; Reset starts over.
class RelayBackoff {
public:
    RelayBackoff(int firstMs = 1000, int maxMs = 60000) : m_first(firstMs), m_max(maxMs) {}
    int Next();
    void Reset() { m_next = 0; }
    int MaxMs() const { return m_max; }

private:
    int m_first, m_max;
    int m_next = 0;  // 0: the next wait is `first`
};

// The stream directory's script and its requests. Host empty: no directory.
constexpr const char* kDirectoryScript = "/qel/vorn/radio2.cgi";
struct DirectoryServer {
    std::string host;
    int port = 80;
};
// "directory.txt" of the program folder: "server=host[:port]".
DirectoryServer LoadDirectoryServer();
struct DirectoryStation {
    std::string ownHost;  // empty: the directory takes the address it sees
    int port = 0;
    std::string name, genre, castId, url;
    int maxConnections = 0;
};
std::string DirectoryNewUrl(const DirectoryServer& server, const DirectoryStation& station);
std::string DirectoryUpdateUrl(const DirectoryServer& server, int port, const std::string& title,
                               int listeners);

// Sends GET requests one after another on a worker thread of its own and
// ignores the answers. At most kMaxQueued wait; beyond that the oldest is
// dropped. Post never blocks on the network.
class OneShotSender {
public:
    static constexpr size_t kMaxQueued = 32;
    OneShotSender() = default;
    ~OneShotSender();
    OneShotSender(const OneShotSender&) = delete;
    OneShotSender& operator=(const OneShotSender&) = delete;

    // `headers`: extra header lines, each ending in CR LF.
    void Post(const std::string& url, const std::string& headers = {});

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::pair<std::string, std::string>> queue;  // URL, extra headers
        bool busy = false;
        bool stop = false;
    };
    static void Work(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::thread m_thread;
};

}  // namespace vorn

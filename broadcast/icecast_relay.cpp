// SPDX-License-Identifier: MIT
#include "broadcast/icecast_relay.h"

#include <chrono>

#include "engine/io/http_client.h"
#include "engine/io/vfile.h"
#include "platform/program_folder.h"

namespace vorn {

namespace {

std::string OneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

std::string AdminBase(const RelayLoginData& relay) {
    return "http://" + relay.host + ":" + std::to_string(relay.port) + "/admin.cgi?mode=";
}

std::string DirectoryBase(const DirectoryServer& server) {
    return "http://" + server.host + ":" + std::to_string(server.port) + kDirectoryScript;
}

}  // namespace

std::string QueryEscape(const std::string& value) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string RelaySourceLine(const RelayLoginData& relay) {
    return "SOURCE " + OneLine(relay.password) + " /" + OneLine(relay.mount) + "\n\n";
}

std::string RelayHeaderBlock(const RelayStation& station, uint32_t contentId, const char* eol) {
    const std::string n = eol;
    return "x-audiocast-bitrate:" + std::to_string(station.bitrate) + n +
           "x-audiocast-name:" + OneLine(station.name) + n +
           "x-audiocast-genre:" + OneLine(station.genre) + n +
           "x-audiocast-url:" + OneLine(station.url) + n +
           "x-audiocast-public:" + (station.isPublic ? "1" : "0") + n +
           "x-audiocast-description:" + OneLine(station.description) + n +
           "x-audiocast-contentid:" + std::to_string(contentId) + OneLine(station.name) + n + n;
}

std::string Base64(const std::string& bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
        if (left > 1) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
        if (left > 2) v |= static_cast<uint8_t>(bytes[i + 2]);
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += left > 1 ? kDigits[v >> 6 & 63] : '=';
        out += left > 2 ? kDigits[v & 63] : '=';
    }
    return out;
}

std::string RelayAuthorization(const RelayLoginData& relay) {
    return "Authorization: Basic " + Base64("source:" + relay.password) + "\r\n";
}

std::string RelaySourceRequest(const RelayLoginData& relay, const RelayStation& station,
                               uint32_t contentId) {
    // The mount may name a path of several parts: its slashes stay.
    std::string mount = QueryEscape(relay.mount);
    for (size_t at; (at = mount.find("%2f")) != std::string::npos;) mount.replace(at, 3, "/");
    // Current servers hand the "ice-" lines on to their listeners; the old
    // "x-audiocast-" lines follow for those that read only them.
    return "SOURCE /" + mount + " HTTP/1.0\r\n" + RelayAuthorization(relay) +
           "Content-Type: audio/mpeg\r\nice-bitrate:" + std::to_string(station.bitrate) +
           "\r\nice-name:" + OneLine(station.name) + "\r\nice-genre:" + OneLine(station.genre) +
           "\r\nice-url:" + OneLine(station.url) +
           "\r\nice-public:" + (station.isPublic ? "1" : "0") +
           "\r\nice-description:" + OneLine(station.description) + "\r\n" +
           RelayHeaderBlock(station, contentId, "\r\n");
}

RelayAnswer ClassifyRelayAnswer(const std::string& bytes, bool closed) {
    if (bytes.empty()) return closed ? RelayAnswer::NotUnderstood : RelayAnswer::Silent;
    const std::string head = bytes.substr(0, 5);
    if (std::string("HTTP/").compare(0, head.size(), head) != 0) return RelayAnswer::NotUnderstood;
    const size_t lineEnd = bytes.find('\n');
    if (lineEnd == std::string::npos) return closed ? RelayAnswer::Refused : RelayAnswer::Silent;
    // "HTTP/1.0 200 OK": the code follows the first blank.
    const size_t blank = bytes.find(' ');
    if (blank != std::string::npos && blank < lineEnd && bytes.compare(blank + 1, 3, "200") == 0 &&
        (blank + 4 >= lineEnd || bytes[blank + 4] == ' ' || bytes[blank + 4] == '\r'))
        return RelayAnswer::Accepted;
    return RelayAnswer::Refused;
}

std::string RelayUpdateUrl(const RelayLoginData& relay, const std::string& song) {
    return AdminBase(relay) + "updinfo&pass=" + QueryEscape(relay.password) + "&mount=/" +
           QueryEscape(relay.mount) + "&song=" + QueryEscape(song);
}

std::string RelayShutdownUrl(const RelayLoginData& relay) {
    return AdminBase(relay) + "shutdown&pass=" + QueryEscape(relay.password) + "&mount=/" +
           QueryEscape(relay.mount);
}

std::string RelayMetadataUrl(const RelayLoginData& relay, const std::string& song) {
    return "http://" + relay.host + ":" + std::to_string(relay.port) + "/admin/metadata?mount=/" +
           QueryEscape(relay.mount) + "&mode=updinfo&song=" + QueryEscape(song);
}

int RelayBackoff::Next() {
    int wait = m_next == 0 ? m_first : m_next;
    if (wait > m_max) wait = m_max;
    m_next = wait > m_max / 2 ? m_max : wait * 2;
    return wait;
}

DirectoryServer LoadDirectoryServer() {
    DirectoryServer server;
    ReadServerSetting(ProgramFolder() + "directory.txt", &server.host, &server.port);
    return server;
}

std::string DirectoryNewUrl(const DirectoryServer& server, const DirectoryStation& station) {
    std::string url = DirectoryBase(server) + "?mode=new";
    if (!station.ownHost.empty()) url += "&host=" + QueryEscape(station.ownHost);
    url += "&port=" + std::to_string(station.port) + "&name=" + QueryEscape(station.name) +
           "&genre=" + QueryEscape(station.genre) + "&id=" + QueryEscape(station.castId) +
           "&cntmax=" + std::to_string(station.maxConnections) + "&url=" + QueryEscape(station.url);
    return url;
}

std::string DirectoryUpdateUrl(const DirectoryServer& server, int port, const std::string& title,
                               int listeners) {
    return DirectoryBase(server) + "?mode=updinfo&port=" + std::to_string(port) +
           "&ttl=" + QueryEscape(title) + "&cnt=" + std::to_string(listeners);
}

OneShotSender::~OneShotSender() {
    bool busy;
    {
        std::lock_guard<std::mutex> g(m_state->lock);
        m_state->stop = true;
        m_state->queue.clear();
        busy = m_state->busy;
    }
    m_state->changed.notify_all();
    if (!m_thread.joinable()) return;
    // A request stuck on an unreachable host ends on its own time-out; the
    // worker holds the state, so nobody waits for it.
    if (busy)
        m_thread.detach();
    else
        m_thread.join();
}

void OneShotSender::Post(const std::string& url, const std::string& headers) {
    {
        std::lock_guard<std::mutex> g(m_state->lock);
        if (m_state->stop) return;
        if (m_state->queue.size() >= kMaxQueued) m_state->queue.pop_front();
        m_state->queue.emplace_back(url, headers);
        if (!m_thread.joinable()) m_thread = std::thread(&OneShotSender::Work, m_state);
    }
    m_state->changed.notify_all();
}

void OneShotSender::Work(std::shared_ptr<State> state) {
    std::unique_lock<std::mutex> lk(state->lock);
    for (;;) {
        state->changed.wait(lk, [&] { return state->stop || !state->queue.empty(); });
        if (state->stop) break;
        auto [url, headers] = std::move(state->queue.front());
        state->queue.pop_front();
        state->busy = true;
        lk.unlock();
        // The request is sent in full before OpenHttp returns; the answer is not read.
        if (VFile* f = VFile::OpenHttp(url, false, headers.empty() ? nullptr : headers.c_str()))
            VFile::Close(f);
        lk.lock();
        state->busy = false;
        state->changed.notify_all();
    }
    state->busy = false;
    state->changed.notify_all();
}

}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "engine/io/http_settings.h"

#include <mutex>

namespace vorn {

namespace {

constexpr size_t kMaxUserAgent = 128;
constexpr size_t kMaxProxy = 259;

// What the settings say; one per process, format modules included.
struct HttpSettings {
    std::mutex lock;
    std::string userAgent = kDefaultHttpUserAgent;
    std::string proxy;
    HttpTimeouts timeouts;
};

HttpSettings& Http() {
    static HttpSettings s_settings;
    return s_settings;
}

}  // namespace

void SetHttpUserAgent(const std::string& text) {
    std::lock_guard lk(Http().lock);
    Http().userAgent = text.substr(0, kMaxUserAgent);
}

void SetHttpProxy(const std::string& text) {
    std::lock_guard lk(Http().lock);
    Http().proxy = text.substr(0, kMaxProxy);
}

HttpTimeouts GetHttpTimeouts() {
    std::lock_guard lk(Http().lock);
    return Http().timeouts;
}

void SetHttpTimeouts(const HttpTimeouts& timeouts) {
    std::lock_guard lk(Http().lock);
    Http().timeouts = timeouts;
}

HttpRequestSettings GetHttpRequestSettings() {
    std::lock_guard lk(Http().lock);
    return {Http().userAgent, Http().proxy, Http().timeouts};
}

}  // namespace vorn

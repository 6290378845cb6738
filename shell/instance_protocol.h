// SPDX-License-Identifier: MIT
// The single-instance protocol: a second start hands its files and commands
// to the running instance over a local socket named "qel_vorn" in the user's
// runtime folder. Each request gets an answer line.
//
//   request                       answer
//   "close\n"                     "ok\n"   (the instance then closes)
//   "show\n"                      "ok\n"   (the instance shows a hidden window)
//   "command <id>\n"              "ok\n"
//   "path <code> <length>\n" + length bytes of the full path
//                                 "ok\n"   (code: add and play, add, or clear; see command_line.h)
//   anything else                 "error\n", and the connection is closed
//
// This file is toolkit-free: the request parser, the socket path and the
// client (plain POSIX sockets, bounded waits). The server is instance_server.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shell/command_line.h"

namespace vorn {

struct InstanceRequest {
    enum class Kind { Close, Command, Path, Show };
    Kind kind = Kind::Close;
    int code = 0;  // the command id, or the path's data code
    std::string path;
};

// Turns the bytes of one connection into requests. Garbage (an unknown word,
// a bad number, an over-long line or path, an unknown data code) stops it for
// good: Failed() then answers true and no more requests come out.
class InstanceRequestParser {
public:
    static constexpr size_t kMaxLine = 64;
    static constexpr size_t kMaxPath = 16384;

    // Appends the requests completed by `data` to `out`.
    void Feed(const char* data, size_t size, std::vector<InstanceRequest>& out);
    bool Failed() const { return m_failed; }

private:
    void ParseLine(const std::string& line, std::vector<InstanceRequest>& out);
    std::string m_line;
    bool m_failed = false;
    size_t m_pathLeft = 0;  // bytes of a path still to come
    InstanceRequest m_pending;
};

std::string EncodeInstanceRequest(const InstanceRequest& request);

// "<runtime folder>/qel_vorn": $XDG_RUNTIME_DIR when it is a folder, else a
// private folder /tmp/vorn-<uid> (created 0700; refused when another user owns
// it, it is a link, or others may enter it). Empty when none is usable.
std::string InstanceSocketPath();

// A second start's link to the running instance.
class SocketInstanceLink final : public InstanceLink {
public:
    ~SocketInstanceLink() override;
    // False when nothing listens at `path` (none runs, or a stale socket file).
    bool Connect(const std::string& path, int timeoutMs = 1000);
    bool Connected() const { return m_fd >= 0; }
    void SendClose() override;
    // A start with nothing to hand over: the user wants to see the player.
    void SendShow();
    void SendCommand(int id) override;
    void SendPath(int code, const std::string& fullPath) override;
    // The answer of the last request ("ok", "error", or empty on a time-out).
    const std::string& LastAnswer() const { return m_answer; }

private:
    void Exchange(const InstanceRequest& request);
    int m_fd = -1;
    std::string m_answer;
    std::string m_pending;  // bytes read past the last answer line
};

// The right to be the running instance: an flock'ed file beside the socket
// ("<socket>.lock"), held from the start to the end of the process (the
// kernel drops it when the process ends, however it ends).
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    // Takes the lock without waiting; false when another process holds it
    // or the file cannot be made.
    bool TryTake(const std::string& socketPath);
    bool Held() const { return m_fd >= 0; }
    // The lock file could not be opened at all (not a matter of timing).
    bool Unavailable() const { return m_unavailable; }
    void Release();

private:
    int m_fd = -1;
    bool m_unavailable = false;
};

// Decides at start who runs, whatever the timing of several starts: true when
// `link` is connected to the running instance (the caller hands it its work);
// false when this process is to run, holding `lock`. A holder of the lock
// that does not listen yet is waited for up to `timeoutMs`; when none can be
// reached in that time, or the lock file cannot be made, the caller runs
// without the lock.
bool ConnectOrClaimInstance(const std::string& socketPath, InstanceLock& lock,
                            SocketInstanceLink& link, int timeoutMs = 20000);

}  // namespace vorn

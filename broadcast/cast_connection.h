// SPDX-License-Identifier: MIT
// One slot of the casting server's connection table.
//
// Lock: `lock` guards the socket, the send queue and the metadata counter.
// It is taken by the sound thread (Broadcast, Send) and the server thread
// (flush, close). The flags and the socket are also read without the
// lock as atomics (counts and skips that the next pass corrects); a socket is
// only ever closed, and a slot only ever reused, with the lock held, so a
// sender holding the lock never writes into a descriptor that was handed to
// another connection. The request fields are the server thread's alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync.h"

namespace vorn {

// Bits of CastConnection::flags.
enum CastConnectionFlags : int {
    kConnAccepted = 1,  // came in through the listening socket
    kConnListener = 2,  // receives the stream
    kConnOutgoing = 4,  // connection to a relay server
    kConnCloseWhenSent = 8,
};

// Bytes handed to the server once and then shared, unchanged, by every
// connection that sends them (an encoded audio block, the metadata block).
using CastBlock = std::shared_ptr<const std::vector<uint8_t>>;

// A piece of a send queue: a range of a shared block, so a block that goes to
// a thousand listeners is held once.
struct CastSegment {
    CastBlock block;
    uint32_t offset = 0;
    uint32_t size = 0;
};

constexpr int kRequestBytes = 1024;  // request buffer; 1023 bytes are stored at most

struct CastConnection {
    std::atomic<int> socket{-1};  // -1: the slot is free
    uint32_t peerAddress = 0;     // IPv4, network order
    std::atomic<int> flags{kConnAccepted};
    int metaCounter = 0;  // audio bytes since the last metadata point
    std::atomic<bool> metaWanted{false};
    std::atomic<bool> metaChanged{true};  // the next point carries the block
    time_t connectTime = 0;
    std::vector<CastSegment> queue;  // what the socket did not take yet, from queueHead
    size_t queueHead = 0;
    std::atomic<size_t> queuedBytes{0};  // bytes in the queue, for lock-free checks
    // A file being sent after the queue: read a piece at a time as the
    // socket drains, so a slow reader gets any size whole (-1: none).
    int fileFd = -1;
    // The socket was full at the last flush: the server thread waits for it
    // to become writable (server thread writes, senders read).
    std::atomic<bool> waitingWrite{false};
    std::string peerText;   // "addr", then "addr (host)" once the name is known
    uint64_t serial = 0;    // which accepted connection holds the slot (server thread)
    std::string userAgent;  // 127 characters at most
    std::string path;       // 255 characters at most
    char request[kRequestBytes] = {};
    int requestLength = 0;
    bool requestHandled = false;  // a request is answered once per connection
    size_t bodyWanted = 0;        // bytes of request body still expected
    std::chrono::steady_clock::time_point lastActivity{};
    std::chrono::steady_clock::time_point acceptedAt{};  // the request's deadline runs from here
    TimedMutex lock;
};

}  // namespace vorn

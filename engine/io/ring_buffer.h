// SPDX-License-Identifier: MIT
// A byte FIFO between one writer thread and one reader thread.
//
// The owner allocates `buffer` (and optionally `spare`) with `size` bytes, or
// calls Allocate. Whole blocks only: a write that does not fit, or a read of
// more than is buffered, is refused whole. One byte always stays free, so a
// ring of `size` bytes holds at most size - 1. The positions are atomics: the
// writer publishes writePos with release order after copying, the reader
// publishes readPos after copying out, so no lock is needed between them.
#pragma once

#include <atomic>
#include <cstdint>

namespace vorn {

class RingBuffer {
public:
    RingBuffer() = default;
    virtual ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Allocates `bytes` of storage (and a spare block of the same size when
    // asked), freeing what was there. False when allocation fails.
    bool Allocate(int32_t bytes, bool withSpare = false);
    // Frees buffer and spare and zeroes the fields; the ring stays usable.
    void Free();

    // bytes <= 0: 1, no change. Refused (0) when bytes >= FreeBytes().
    int Write(const void* src, int32_t bytes);
    // 0 when fewer than bytes are buffered; dst null skips the bytes.
    int Read(void* dst, int32_t bytes);
    // The byte `offset` places after the read position, not consumed.
    int PeekByte(int32_t offset, uint8_t* out) const;
    // First buffered byte equal to `value`: 1 and its offset, else 0.
    int FindByte(uint8_t value, int32_t* index) const;
    int32_t FreeBytes() const;
    int32_t BufferedBytes() const;
    // Drops everything buffered (reader side).
    void Clear() {
        readPos.store(writePos.load(std::memory_order_acquire), std::memory_order_release);
    }

    uint8_t* buffer = nullptr;
    uint8_t* spare = nullptr;
    int32_t size = 0;
    std::atomic<int32_t> readPos{0};
    std::atomic<int32_t> writePos{0};
};

}  // namespace vorn

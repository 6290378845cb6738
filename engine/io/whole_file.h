// SPDX-License-Identifier: MIT
// Reading a whole file through the file layer (local files, archive members,
// URLs) into memory, for sources that parse an image at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorn {

// An allocator whose elements start uninitialised where std::allocator
// value-initialises them (zero bytes): for buffers that are read into whole.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The bytes of a file read whole, not zero-filled before the read: large
// images (register logs of megabytes) are written once.
using FileImage = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

// Reads every byte of `path` (any path the file layer opens) into `out`. False when the file cannot
// be opened, its size is unknown, below `minBytes` or above `maxBytes`, memory runs out, or a read
// comes up short (the file is not whole); then `why`, when given, says which ("cannot open", "too
// small", "too large", "out of memory", "cannot read"). Into a FileImage the buffer is not
// zero-filled first.
bool ReadWholeVFile(const std::string& path, size_t minBytes, size_t maxBytes,
                    std::vector<uint8_t>* out, std::string* why = nullptr);
bool ReadWholeVFile(const std::string& path, size_t minBytes, size_t maxBytes, FileImage* out,
                    std::string* why = nullptr);

// Reads up to `size` bytes from the start of `path` into `dst` (title probes
// and headers): the count read, fewer at the end of a short file, or -1 when
// the file cannot be opened.
long ReadFilePrefix(const std::string& path, void* dst, size_t size);

}  // namespace vorn

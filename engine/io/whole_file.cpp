// SPDX-License-Identifier: MIT
#include "engine/io/whole_file.h"

#include <algorithm>
#include <new>

#include "engine/io/vfile.h"

namespace vorn {

namespace {

// Shared body of both ReadWholeVFile overloads, so `Bytes` only needs clear, resize, size and
// data. The size is checked against both limits before any buffer is allocated, so a file above
// `maxBytes` never costs memory.
template <class Bytes>
bool ReadWhole(const std::string& path, size_t minBytes, size_t maxBytes, Bytes* out,
               std::string* why) {
    // Writes the reason only when `why` is given and always answers false, so each failure is a
    // single return.
    auto fail = [why](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    if (!out) return fail("cannot read");
    VFilePtr file(VFile::Open(path, maxBytes));
    if (!file) return fail("cannot open");
    const int64_t size = VFile::Size(file.get());
    if (size < 0) return fail("cannot read");
    if (static_cast<uint64_t>(size) < minBytes) return fail("too small");
    if (static_cast<uint64_t>(size) > maxBytes) return fail("too large");
    // SeekAbsolute takes the handle by address, so it is taken out of the VFilePtr for the call
    // and given back after, whatever value the call left there; a nonzero answer means the rewind
    // worked.
    VFile* raw = file.release();
    const bool rewound = VFile::SeekAbsolute(&raw, 0) != 0;
    file.reset(raw);
    if (!rewound) return fail("cannot read");
    // Clearing first means every element is newly made by resize: a std::vector gets zeros, a
    // FileImage gets nothing written, and no old byte survives either way. A failed allocation
    // becomes "out of memory".
    try {
        out->clear();
        out->resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
    size_t got = 0;
    while (got < out->size()) {
        // At most 1 MiB (1 << 20 bytes) per read, so the count fits the int that Read takes: a 3.5
        // MiB file takes four reads. A read of zero or less before the buffer is full means the
        // file is not whole.
        const int chunk = static_cast<int>(std::min<size_t>(out->size() - got, 1u << 20));
        const int n = VFile::Read(file.get(), out->data() + got, chunk);
        if (n <= 0) return fail("cannot read");
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool ReadWholeVFile(const std::string& path, size_t minBytes, size_t maxBytes,
                    std::vector<uint8_t>* out, std::string* why) {
    return ReadWhole(path, minBytes, maxBytes, out, why);
}

bool ReadWholeVFile(const std::string& path, size_t minBytes, size_t maxBytes, FileImage* out,
                    std::string* why) {
    return ReadWhole(path, minBytes, maxBytes, out, why);
}

// Opened without a size limit. Any read of zero or less stops the loop, so end of file and a read
// error both give the count so far: asking 64 bytes of a 10-byte file gives 10. Only a failed open
// gives -1.
long ReadFilePrefix(const std::string& path, void* dst, size_t size) {
    VFilePtr file(VFile::Open(path));
    if (!file) return -1;
    auto* bytes = static_cast<uint8_t*>(dst);
    size_t got = 0;
    while (got < size) {
        const int chunk = static_cast<int>(std::min<size_t>(size - got, 1u << 20));
        const int n = VFile::Read(file.get(), bytes + got, chunk);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<long>(got);
}

}  // namespace vorn

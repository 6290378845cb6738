// SPDX-License-Identifier: MIT
#include "platform/zero_pages.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

namespace vorn {

ZeroPages::ZeroPages(size_t bytes) : m_bytes(bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    m_data = p;
}

ZeroPages::~ZeroPages() { munmap(m_data, m_bytes); }

void ZeroPages::Clear() {
    // Private anonymous pages read as zero after MADV_DONTNEED.
    if (madvise(m_data, m_bytes, MADV_DONTNEED) != 0) memset(m_data, 0, m_bytes);
}

}  // namespace vorn

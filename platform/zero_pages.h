// SPDX-License-Identifier: MIT
// A large buffer on its own anonymous pages: zero until written, and zeroed
// again by Clear without touching a page. A buffer that is mostly never
// written (an echo memory used only by songs with echo) then costs no page
// faults, and clearing it costs no more than what was used.
#pragma once

#include <cstddef>

namespace vorn {

class ZeroPages {
public:
    // Throws std::bad_alloc when the pages cannot be mapped.
    explicit ZeroPages(size_t bytes);
    ~ZeroPages();
    ZeroPages(const ZeroPages&) = delete;
    ZeroPages& operator=(const ZeroPages&) = delete;

    void* Data() const { return m_data; }
    size_t Size() const { return m_bytes; }
    // Every byte zero again.
    void Clear();

private:
    void* m_data = nullptr;
    size_t m_bytes = 0;
};

}  // namespace vorn

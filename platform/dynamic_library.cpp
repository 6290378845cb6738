// SPDX-License-Identifier: MIT
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <utility>

#include "platform/files.h"

namespace vorn {

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)),
      m_path(std::move(other.m_path)),
      m_error(std::move(other.m_error)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_path = std::move(other.m_path);
        m_error = std::move(other.m_error);
    }
    return *this;
}

bool DynamicLibrary::Open(const std::string& path) {
    Close();
    m_path = path;
    m_error.clear();
    // A path names a file of the user's choosing: dlopen would wait forever
    // on a FIFO, so only a regular file is handed to it. A bare name is
    // looked up on the loader's own path.
    if (path.find('/') != std::string::npos) {
        std::string why;
        const int fd = OpenRegularFileNoWait(path, &why);
        if (fd < 0 && !why.empty()) {
            m_error = path + ": " + why;
            return false;
        }
        if (fd >= 0) close(fd);
    }
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = dlerror();
        m_error = why ? why : "cannot load";
        return false;
    }
    return true;
}

void DynamicLibrary::Close() {
    if (m_handle) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (!m_handle || !name) return nullptr;
    dlerror();
    return dlsym(m_handle, name);
}

}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "engine/io/debug_log.h"

#include <cstdint>
#include <cstdlib>

namespace vorn {

DebugLog::DebugLog(const char* path) : m_target(Target::Debugger) { Open(path, false); }

DebugLog::~DebugLog() { Close(); }

void DebugLog::Open(const char* path, bool append) {
    if (!path) return;
    if (path == OffMarker()) {
        Close();
        m_target = Target::Off;
        return;
    }
    Close();
    m_file = fopen(path, append ? "a" : "w");
    m_target = m_file ? Target::File : Target::Debugger;
}

void DebugLog::Close() {
    if (m_file) {
        fclose(m_file);
        m_file = nullptr;
        m_target = Target::Debugger;
    }
}

int DebugLog::Write(const char* text) {
    switch (m_target) {
        case Target::Off:
            return -1;
        case Target::Debugger: {
            static const bool s_toStderr = getenv("VORN_DEBUG_STDERR") != nullptr;
            if (s_toStderr && text) fputs(text, stderr);
            return 0;
        }
        case Target::File:
            if (text) fputs(text, m_file);
            return fflush(m_file);
    }
    return -1;
}

void DebugLog::WriteInt(int n) {
    char buf[16];
    snprintf(buf, sizeof buf, "%d", n);
    Write(buf);
}

void DebugLog::WriteHex(unsigned n) {
    char buf[16];
    snprintf(buf, sizeof buf, "%08X", n);
    Write(buf);
}

DebugLog& GlobalLog() {
    static DebugLog s_log;
    return s_log;
}

}  // namespace vorn

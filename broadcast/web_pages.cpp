// SPDX-License-Identifier: MIT
// The caster's web pages: files of the web root, templates filled with the
// status variables, chat and mini-window messages, and the admin password.
//
// Runs on the server thread. The status variables, chat list, certified
// clients and password throttle are shared with SetTitle's threads and are
// read and written under m_statusLock; the play list and the connection
// table are read through their own copies and atomics, outside that lock.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "broadcast/stream_caster.h"
#include "engine/command_ids.h"
#include "engine/host.h"
#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/sound_list.h"
#include "platform/files.h"

namespace vorn {

namespace {

// A template is read and filled whole in memory.
constexpr uint64_t kMaxTemplateBytes = 16u << 20;

// Local time with the trailing blank the pages expect.
std::string PageTime(time_t t) {
    struct tm tmv {};
    localtime_r(&t, &tmv);
    char buf[40];
    strftime(buf, sizeof buf, "%Y.%m.%d %H:%M:%S ", &tmv);
    return buf;
}

std::string Clock(long long seconds) {
    if (seconds < 0) seconds = 0;
    char buf[48];
    snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
             seconds % 60);
    return buf;
}

// A regular file opened for reading without waiting on a FIFO put in place
// of a page, or -1.
int OpenPageFile(const std::string& path) {
    std::string why;
    const int fd = OpenRegularFileNoWait(path, &why, O_NOFOLLOW);
    if (fd < 0 && !why.empty()) GlobalLog().Write("web page " + path + " refused: " + why + "\n");
    return fd;
}

std::string NotFoundPage(const std::string& path) {
    return "HTTP/1.1 404 File Not Found\r\nConnection: close\r\n\r\n404 File Not Found\r\nFile : " +
           EscapeHtml(path) + "\r\n";
}

const char* PlayOrderName(int order) {
    switch (order) {
        case 0:
            return "sequence";
        case 1:
            return "shuffle";
        case 2:
            return "reverse";
        default:
            return "nil";
    }
}

std::string Value(const RequestVariables& v, const char* key) {
    auto it = v.find(key);
    return it == v.end() ? std::string() : it->second;
}

}  // namespace

void StreamCaster::SetClock(std::function<time_t()> wall, std::function<int64_t()> steadyMs) {
    std::lock_guard<std::mutex> g(m_statusLock);
    m_wallClock = std::move(wall);
    m_steadyMs = std::move(steadyMs);
}

bool StreamCaster::IsCertified(uint32_t address) {
    std::lock_guard<std::mutex> g(m_statusLock);
    return m_certified.IsCertified(address, m_wallClock());
}

void StreamCaster::Certify(uint32_t address) {
    std::lock_guard<std::mutex> g(m_statusLock);
    m_certified.Certify(address, m_wallClock());
}

bool StreamCaster::ServeWebFile(int index, const std::string& path,
                                const RequestVariables& variables) {
    CastConnection& conn = Connection(index);
    std::string root;
    {
        std::lock_guard<std::mutex> g(m_statusLock);
        root = m_webRoot;
    }
    Log().Write(EscapeForLog(path) + " ");
    std::optional<WebTarget> target;
    if (!root.empty()) target = ResolveWebPath(root, path);
    if (!target) {
        SendText(index, NotFoundPage(path));
        return false;
    }

    if (auto it = variables.find("passwd"); it != variables.end()) {
        std::lock_guard<std::mutex> g(m_statusLock);
        const int64_t now = m_steadyMs();
        // An empty admin password certifies nobody; a failed try makes the
        // address wait before its next one is even compared.
        if (!m_adminPassword.empty() && m_throttle.MayTry(conn.peerAddress, now)) {
            if (ConstantTimeEquals(it->second, m_adminPassword))
                m_certified.Certify(conn.peerAddress, m_wallClock());
            else
                m_throttle.Failed(conn.peerAddress, now);
        }
    }

    // A refused client gets the page that asks for the password, under a
    // status that says it was refused.
    const bool refused = target->hidden && !IsCertified(conn.peerAddress);
    if (refused) {
        target = ResolveWebPath(root, "/forbidden.html");
        if (!target || target->hidden) {
            SendText(index, NotFoundPage(path));
            return false;
        }
    }
    // A template is filled in memory; any other file is sent from the disk a
    // piece at a time as the client reads, whatever its size.
    const bool isTemplate = IsWebTemplate(target->file);
    std::optional<std::string> body;
    int file = -1;
    if (isTemplate)
        body = ReadWholeFile(target->file, kMaxTemplateBytes);
    else
        file = OpenPageFile(target->file);
    if (!body && file < 0) {
        SendText(index, NotFoundPage(path));
        return false;
    }

    if (auto it = variables.find("msg"); it != variables.end()) HandleMessageKey(index, it->second);

    if (isTemplate) {
        FillStatus(index, variables);
        std::lock_guard<std::mutex> g(m_statusLock);
        *body = ExpandTemplate(*body, m_status);
    }
    char head[160];
    snprintf(head, sizeof head, "HTTP/1.1 %s\r\nConnection: close\r\nContent-type: %s\r\n\r\n",
             refused ? "403 Forbidden" : "200 OK", WebContentType(target->file));
    if (isTemplate) {
        SendText(index, head + *body);
    } else {
        SendText(index, head);
        SendFile(index, file);
    }
    return false;
}

void StreamCaster::FillStatus(int index, const RequestVariables& variables) {
    StatusVariables v;
    const time_t now = [&] {
        std::lock_guard<std::mutex> g(m_statusLock);
        return m_wallClock();
    }();
    const uint32_t address = Connection(index).peerAddress;
    v["meta"] = HasMetadata() ? "meta" : "";
    AssignDecimal(v["connection_num"], CountListeners());
    AssignDecimal(v["connection_max"], MaxListeners());
    AssignDecimal(v["request_http"], RequestCount());
    AssignDecimal(v["request_stream"], StreamAnswerCount());
    v["since"] = TimeStamp(StartTime()) + " (" + Clock(now - StartTime()) + ")";
    AssignDecimal(v["currenttime"], static_cast<long long>(now));

    // Rows of the connection table: the open connections in slot order, then
    // free rows, as many rows as the table has (maximum listeners + 2).
    const int rows = GetConnectionCount();
    int row = 0;
    auto setRow = [&](int r, const std::string& key, const std::string& text) {
        v["ci" + std::to_string(r) + "_" + key] = text;
    };
    for (int i = 0; i < SlotCount() && row < rows; ++i) {
        CastConnection& c = Connection(i);
        if (c.socket.load() < 0) continue;
        // The relay's slot is filled on the relay thread, under the slot lock.
        TimedLock<TimedMutex> lk(c.lock, 50);
        if (!lk || c.socket.load() < 0) continue;
        const int flags = c.flags.load();
        setRow(row, "addr", c.peerText);
        setRow(row, "mode",
               (flags & kConnOutgoing)   ? "SERVER"
               : (flags & kConnListener) ? "CAST"
               : (flags & kConnAccepted) ? "WAIT"
                                         : "CONNECTION WAIT");
        setRow(row, "dtime", Clock(now - c.connectTime));
        setRow(row, "time", PageTime(c.connectTime));
        setRow(row, "meta", HasMetadata() && c.metaWanted.load() ? "ok" : "--");
        setRow(row, "path", c.path);
        setRow(row, "useragent", c.userAgent);
        setRow(row, "wbufsize", std::to_string(c.queuedBytes.load()));
        ++row;
    }
    for (; row < rows; ++row) {
        setRow(row, "addr", "-----");
        setRow(row, "mode", "CONNECTION WAIT");
        setRow(row, "dtime", Clock(0));
        setRow(row, "time", "");
        setRow(row, "meta", "--");
        setRow(row, "path", "");
        setRow(row, "useragent", "");
        setRow(row, "wbufsize", "0");
    }

    // One page of the play list. Rows past its end are emptied, so a page
    // never shows (or offers to play) songs that are no longer listed.
    SoundList& list = CurrentSoundList();
    const int entries = list.GetCount();
    const int first =
        PlayListPageStart(Value(variables, "plist"), Value(variables, "btn"), entries);
    AssignDecimal(v["no"], list.GetCurrentIndex());
    for (int k = 0; k < kPlayListPageRows; ++k) {
        const std::string p = "plist" + std::to_string(k) + "_";
        const int e = first + k;
        std::string path, title;
        int loads = e < entries ? list.GetEntryLoadCount(e) : -1;
        if (loads < 0 || !list.GetEntryPath(e, path)) {
            for (const char* key : {"no", "fname", "title", "finish", "finished"}) v[p + key] = "";
            continue;
        }
        list.GetEntryTitle(e, title);
        AssignDecimal(v[p + "no"], e);
        v[p + "fname"] = GetFileNamePart(path.c_str());
        v[p + "title"] = title;
        AssignDecimal(v[p + "finish"], loads);
        v[p + "finished"] = loads > 0 ? "*" : "-";
    }
    AssignDecimal(v["plist_limit"], entries);
    AssignDecimal(v["plist_prev"], first - kPlayListPageRows < 0 ? 0 : first - kPlayListPageRows);
    AssignDecimal(v["plist_current"], first);
    int next = std::min(first + kPlayListPageRows, entries - kPlayListPageRows);
    AssignDecimal(v["plist_next"], next < 1 ? 0 : next);
    AssignDecimal(v["plist_max"],
                  entries - kPlayListPageRows < 0 ? 0 : entries - kPlayListPageRows);
    const int order = list.GetPlayOrder();
    v["playmode"] = PlayOrderName(order);
    for (int m = 0; m < 3; ++m)
        v["playmode" + std::to_string(m) + "_checked"] = order == m ? "checked" : "";
    v["certify"] = IsCertified(address) ? "OK" : "--";

    std::lock_guard<std::mutex> g(m_statusLock);
    int n = 0;
    for (const ChatEntry& e : m_chat) {
        const std::string p = "chat" + std::to_string(n++) + "_";
        if (e.message.empty()) continue;
        v[p + "msg"] = e.message;
        v[p + "time"] = PageTime(e.time);
        v[p + "addr"] = e.sender;
    }
    for (auto& [name, text] : v) m_status[name] = std::move(text);
}

void StreamCaster::HandleMessageKey(int index, const std::string& raw) {
    const std::string message = CleanMessageText(raw);
    if (message.empty()) return;
    if (message[0] == '/') {
        TheHost().PostTextCommand(cmd::kMiniMessage, message);  // for the mini window
    } else {
        std::string sender = Connection(index).peerText;
        {
            std::lock_guard<std::mutex> g(m_statusLock);
            if (m_chat.empty() || m_chat.front().message != message ||
                m_chat.front().sender != sender) {
                m_chat.insert(m_chat.begin(), ChatEntry{message, sender, m_wallClock()});
                m_chat.resize(kChatEntries);
            }
        }
        if (message[0] == '&') SetTitle(message, true);
    }
    Log().Write(EscapeForLog(message) + "\n");
}

}  // namespace vorn

// SPDX-License-Identifier: MIT
// The one zip reader (minizip, loaded on first use): member lists, lookups
// and whole-member reads, for the file layer's zip members and the arcade
// boards' ROM sets.
//
// Threads: an archive is one handle of one reader; nothing is shared.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/io/archive_members.h"

namespace vorn {

// Every member of one archive by name, read in one walk of its central
// directory (ZipArchive::BuildIndex): many lookups in a large archive then
// cost no walk each.
class ZipIndex {
private:
    friend class ZipArchive;
    struct Place {
        uint64_t directoryOffset = 0;
        uint64_t number = 0;
    };
    std::unordered_map<std::string, Place> m_exact;
    // By the name with ASCII letters lowered and '\' as '/': the first such.
    std::unordered_map<std::string, Place> m_folded;
};

class ZipArchive {
public:
    ZipArchive() = default;
    ~ZipArchive() { Close(); }
    ZipArchive(ZipArchive&& o) noexcept : m_zip(o.m_zip) { o.m_zip = nullptr; }
    ZipArchive& operator=(ZipArchive&& o) noexcept;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Opens a regular file (never a pipe or a device); false when it is no
    // readable zip.
    bool Open(const std::string& path);
    void Close();
    bool isOpen() const { return m_zip != nullptr; }

    // The members in the order of the central directory (within `bounds`
    // when given).
    bool List(std::vector<ArchiveMember>* out, ArchiveListBounds* bounds = nullptr);
    // Makes `member` the current one: the member of exactly that name, else
    // the first whose name differs from it only in ASCII case or in '\' for
    // '/' (archives made on case-blind systems). Answers its uncompressed
    // size, -1 when no member matches.
    int64_t Locate(const std::string& member);
    // Fills `out` from one walk of the central directory, asking `cancelled`
    // every few thousand members; false when it answered true.
    bool BuildIndex(ZipIndex* out, const std::function<bool()>& cancelled);
    // Locate through an index of this archive, with the same answers.
    int64_t Locate(const ZipIndex& index, const std::string& member);
    // The CRC-32 the central directory gives for the current member.
    bool CurrentCrc(uint32_t* crc);
    // Reads the current member from its start and hands its bytes in order
    // to `sink`, which answers false to stop. True when the member was read
    // whole: exactly its declared size, its CRC-32 correct and no sink
    // refusal.
    using Sink = std::function<bool(const uint8_t* data, size_t size)>;
    bool ReadCurrent(const Sink& sink);

private:
    void* m_zip = nullptr;
};

}  // namespace vorn

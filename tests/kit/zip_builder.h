// SPDX-License-Identifier: MIT
// Zip fixtures: archives written with minizip's zip.h, and one hand-made
// layout minizip never writes (a stored member with a data descriptor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn::kit {

struct ZipMember {
    std::string name;
    std::string data;
    bool deflate = false;  // false: stored without compression
};

// Writes `members` in order to a new archive at `path`. `prefix` bytes are put
// before the archive (as a self-extractor stub would be). True on success.
bool WriteZip(const std::string& path, const std::vector<ZipMember>& members,
              const std::string& prefix = "");

// An archive of one deflated member of `bytes` zero bytes, written in pieces
// (a member far larger than the archive).
bool WriteZipOfZeros(const std::string& path, const std::string& name, uint64_t bytes);

// An archive of one deflated member holding `data` whose headers declare
// `declaredSize` bytes instead (a member that lies about its size).
bool WriteZipDeclaring(const std::string& path, const std::string& name, const std::string& data,
                       uint64_t declaredSize);

// An archive of `count` empty stored members named by `nameOf(i)`, written
// at once without the zip writer (zip64 end records, so any count), for
// archives of very many members.
bool WriteZipOfEmptyMembers(const std::string& path, size_t count,
                            const std::function<std::string(size_t)>& nameOf);

// The bytes of an archive with one stored member whose local header carries
// flag bit 3 and zero sizes, followed by a data descriptor and a correct
// central directory.
std::string BuildStoredZipWithDataDescriptor(const std::string& name, const std::string& data);

}  // namespace vorn::kit

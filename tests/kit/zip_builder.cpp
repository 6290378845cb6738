// SPDX-License-Identifier: MIT
#include "tests/kit/zip_builder.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "tests/kit/temp_home.h"

namespace vorn::kit {

bool WriteZip(const std::string& path, const std::vector<ZipMember>& members,
              const std::string& prefix) {
    if (!WriteBytes(path, prefix)) return false;
    zipFile zf =
        zipOpen(path.c_str(), prefix.empty() ? APPEND_STATUS_CREATE : APPEND_STATUS_CREATEAFTER);
    if (!zf) return false;
    bool ok = true;
    for (const ZipMember& m : members) {
        zip_fileinfo info{};
        info.tmz_date.tm_year = 2004;
        info.tmz_date.tm_mon = 7;
        info.tmz_date.tm_mday = 28;
        int method = m.deflate ? Z_DEFLATED : 0;
        int level = m.deflate ? Z_DEFAULT_COMPRESSION : 0;
        ok = ok && zipOpenNewFileInZip(zf, m.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                       method, level) == ZIP_OK;
        ok = ok &&
             zipWriteInFileInZip(zf, m.data.data(), static_cast<unsigned>(m.data.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zf) == ZIP_OK;
    }
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

bool WriteZipOfZeros(const std::string& path, const std::string& name, uint64_t bytes) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) return false;
    zip_fileinfo info{};
    bool ok = zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, 1, bytes >= 0xffffffffu) == ZIP_OK;
    const std::string zeros(1 << 20, '\0');
    for (uint64_t left = bytes; ok && left > 0;) {
        const unsigned n = static_cast<unsigned>(std::min<uint64_t>(left, zeros.size()));
        ok = zipWriteInFileInZip(zf, zeros.data(), n) == ZIP_OK;
        left -= n;
    }
    ok = ok && zipCloseFileInZip(zf) == ZIP_OK;
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

bool WriteZipDeclaring(const std::string& path, const std::string& name, const std::string& data,
                       uint64_t declaredSize) {
    // Raw deflate by hand, so the sizes written can be chosen.
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return false;
    std::string packed(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    const bool deflated = deflate(&z, Z_FINISH) == Z_STREAM_END;
    packed.resize(z.total_out);
    deflateEnd(&z);
    if (!deflated) return false;
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) return false;
    zip_fileinfo info{};
    bool ok = zipOpenNewFileInZip2(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1) == ZIP_OK;
    ok = ok &&
         zipWriteInFileInZip(zf, packed.data(), static_cast<unsigned>(packed.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZipRaw64(zf, declaredSize, crc) == ZIP_OK;
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

namespace {

void Put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}

void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xffff);
    Put16(s, v >> 16);
}

void Put64(std::string& s, uint64_t v) {
    Put32(s, static_cast<uint32_t>(v));
    Put32(s, static_cast<uint32_t>(v >> 32));
}

}  // namespace

bool WriteZipOfEmptyMembers(const std::string& path, size_t count,
                            const std::function<std::string(size_t)>& nameOf) {
    std::string local, central;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = nameOf(i);
        const uint32_t offset = static_cast<uint32_t>(local.size());
        Put32(local, 0x04034b50);
        Put16(local, 10);  // version needed
        Put16(local, 0);   // flags
        Put16(local, 0);   // stored
        Put32(local, 0);   // time and date
        Put32(local, 0);   // CRC of nothing
        Put32(local, 0);
        Put32(local, 0);
        Put16(local, static_cast<uint32_t>(name.size()));
        Put16(local, 0);
        local += name;
        Put32(central, 0x02014b50);
        Put16(central, 10);
        Put16(central, 10);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, 0);
        Put32(central, 0);
        Put32(central, 0);
        Put32(central, 0);
        Put16(central, static_cast<uint32_t>(name.size()));
        Put16(central, 0);  // extra
        Put16(central, 0);  // comment
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        Put32(central, 0);  // external attributes
        Put32(central, offset);
        central += name;
    }
    const uint64_t centralStart = local.size();
    const uint64_t zip64End = centralStart + central.size();
    std::string tail;
    Put32(tail, 0x06064b50);  // zip64 end of central directory
    Put64(tail, 44);
    Put16(tail, 45);
    Put16(tail, 45);
    Put32(tail, 0);
    Put32(tail, 0);
    Put64(tail, count);
    Put64(tail, count);
    Put64(tail, central.size());
    Put64(tail, centralStart);
    Put32(tail, 0x07064b50);  // its locator
    Put32(tail, 0);
    Put64(tail, zip64End);
    Put32(tail, 1);
    Put32(tail, 0x06054b50);  // the classic end, pointing at the zip64 one
    Put16(tail, 0);
    Put16(tail, 0);
    Put16(tail, 0xffff);
    Put16(tail, 0xffff);
    Put32(tail, 0xffffffff);
    Put32(tail, 0xffffffff);
    Put16(tail, 0);
    return WriteBytes(path, local + central + tail);
}

std::string BuildStoredZipWithDataDescriptor(const std::string& name, const std::string& data) {
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const uint32_t size = static_cast<uint32_t>(data.size());
    const uint32_t dosDate = (24u << 9) | (8u << 5) | 28u;  // 2004-08-28
    std::string z;
    // Local header: sizes and CRC left zero, as a streaming writer does.
    Put32(z, 0x04034b50);
    Put16(z, 20);
    Put16(z, 0x0008);
    Put16(z, 0);
    Put16(z, 0);
    Put16(z, dosDate);
    Put32(z, 0);
    Put32(z, 0);
    Put32(z, 0);
    Put16(z, static_cast<uint32_t>(name.size()));
    Put16(z, 0);
    z += name;
    z += data;
    Put32(z, 0x08074b50);  // data descriptor
    Put32(z, crc);
    Put32(z, size);
    Put32(z, size);
    const uint32_t centralStart = static_cast<uint32_t>(z.size());
    Put32(z, 0x02014b50);
    Put16(z, 20);
    Put16(z, 20);
    Put16(z, 0x0008);
    Put16(z, 0);
    Put16(z, 0);
    Put16(z, dosDate);
    Put32(z, crc);
    Put32(z, size);
    Put32(z, size);
    Put16(z, static_cast<uint32_t>(name.size()));
    Put16(z, 0);
    Put16(z, 0);
    Put16(z, 0);
    Put16(z, 0);
    Put32(z, 0);
    Put32(z, 0);  // offset of the local header
    z += name;
    const uint32_t centralSize = static_cast<uint32_t>(z.size()) - centralStart;
    Put32(z, 0x06054b50);
    Put16(z, 0);
    Put16(z, 0);
    Put16(z, 1);
    Put16(z, 1);
    Put32(z, centralSize);
    Put32(z, centralStart);
    Put16(z, 0);
    return z;
}

}  // namespace vorn::kit

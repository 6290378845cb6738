// SPDX-License-Identifier: MIT
#include "display/texture.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/byte_order.h"
#include "platform/files.h"

namespace vorn {
namespace {

bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

constexpr int kMaxSide = 8192;

}  // namespace

bool DecodeBmp(const unsigned char* d, size_t size, Surface& out, std::string* error) {
    if (size < 54 || d[0] != 'B' || d[1] != 'M') return Fail(error, "not a BMP file");
    const uint32_t offset = ReadLe32(d + 10);
    const uint32_t infoSize = ReadLe32(d + 14);
    if (infoSize < 40 || infoSize > size - 14) return Fail(error, "unsupported BMP header");
    const int32_t w = static_cast<int32_t>(ReadLe32(d + 18));
    const int32_t hRaw = static_cast<int32_t>(ReadLe32(d + 22));
    const uint16_t planes = ReadLe16(d + 26), bits = ReadLe16(d + 28);
    const uint32_t compression = ReadLe32(d + 30);
    if (planes != 1) return Fail(error, "bad plane count");
    if (w <= 0 || w > kMaxSide || hRaw == 0 || hRaw == INT32_MIN ||
        (hRaw < 0 ? -hRaw : hRaw) > kMaxSide)
        return Fail(error, "bad BMP size");
    if (compression != 0 && !(compression == 3 && bits == 32)) return Fail(error, "compressed BMP");
    if (bits != 8 && bits != 24 && bits != 32) return Fail(error, "unsupported bit depth");
    const bool topDown = hRaw < 0;
    const int h = topDown ? -hRaw : hRaw;
    const size_t stride = ((size_t(w) * bits + 31) / 32) * 4;
    if (offset < 14 + infoSize || offset > size || size - offset < stride * h)
        return Fail(error, "truncated BMP");

    uint32_t palette[256] = {};
    if (bits == 8) {
        uint32_t used = ReadLe32(d + 46);
        if (used == 0 || used > 256) used = 256;
        const size_t palStart = 14 + infoSize;
        if (palStart + used * 4 > offset) return Fail(error, "bad BMP palette");
        for (uint32_t i = 0; i < used; ++i) {
            const unsigned char* p = d + palStart + 4 * i;
            palette[i] = 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0];
        }
    }
    out = Surface(w, h);
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = d + offset + stride * (topDown ? y : h - 1 - y);
        uint32_t* dst = out.Row(y);
        for (int x = 0; x < w; ++x) {
            if (bits == 8) {
                dst[x] = palette[row[x]];
            } else {
                const unsigned char* p = row + x * (bits / 8);
                dst[x] = 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0];
            }
        }
    }
    return true;
}

bool LoadBmp(const std::string& path, Surface& out, std::string* error) {
    std::string why;
    const auto data = ReadWholeFile(path, uint64_t(kMaxSide) * kMaxSide * 4 + 4096, &why);
    if (!data) return Fail(error, why.empty() ? "cannot open file" : why.c_str());
    return DecodeBmp(reinterpret_cast<const unsigned char*>(data->data()), data->size(), out,
                     error);
}

bool SaveBmp(const std::string& path, const Surface& img) {
    const size_t stride = ((size_t(img.width) * 3 + 3) / 4) * 4;
    std::vector<unsigned char> v;
    v.reserve(54 + stride * img.height);
    v.push_back('B');
    v.push_back('M');
    AppendLe32(v, uint32_t(54 + stride * img.height));
    AppendLe32(v, 0);
    AppendLe32(v, 54);
    AppendLe32(v, 40);
    AppendLe32(v, uint32_t(img.width));
    AppendLe32(v, uint32_t(img.height));
    AppendLe16(v, 1);
    AppendLe16(v, 24);
    for (int i = 0; i < 6; ++i) AppendLe32(v, 0);
    for (int y = img.height - 1; y >= 0; --y) {
        const uint32_t* row = img.Row(y);
        size_t start = v.size();
        for (int x = 0; x < img.width; ++x) {
            v.push_back(row[x] & 255);
            v.push_back((row[x] >> 8) & 255);
            v.push_back((row[x] >> 16) & 255);
        }
        while (v.size() - start < stride) v.push_back(0);
    }
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(v.data(), 1, v.size(), f) == v.size();
    if (std::fclose(f) != 0 || !ok) {
        std::remove(tmp.c_str());
        return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

void BlitScaled(const Surface& src, Surface& dst) {
    if (src.width <= 0 || src.height <= 0) return;
    for (int y = 0; y < dst.height; ++y) {
        const uint32_t* s = src.Row(int(int64_t(y) * src.height / dst.height));
        uint32_t* d = dst.Row(y);
        for (int x = 0; x < dst.width; ++x) d[x] = s[int64_t(x) * src.width / dst.width];
    }
}

}  // namespace vorn

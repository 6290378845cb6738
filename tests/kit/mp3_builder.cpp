// SPDX-License-Identifier: MIT
#include "tests/kit/mp3_builder.h"

#include <lame/lame.h>

#include <cmath>
#include <vector>

namespace vorn::kit {

std::string MakeMp3(const Mp3Spec& spec) {
    lame_global_flags* gf = lame_init();
    if (!gf) return {};
    lame_set_in_samplerate(gf, spec.rate);
    lame_set_out_samplerate(gf, spec.rate);
    lame_set_num_channels(gf, spec.channels);
    lame_set_mode(gf, spec.channels == 1 ? MONO : STEREO);
    lame_set_brate(gf, spec.kbps);
    lame_set_VBR(gf, spec.vbr ? vbr_default : vbr_off);
    if (spec.vbr) lame_set_VBR_quality(gf, 4);
    lame_set_bWriteVbrTag(gf, spec.vbr || spec.infoFrame ? 1 : 0);
    lame_set_quality(gf, 7);
    if (spec.freeFormat) lame_set_free_format(gf, 1);
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        return {};
    }
    const int total = static_cast<int>(spec.seconds * spec.rate);
    const int block = 1152;
    std::vector<short> left(block), right(block);
    std::vector<unsigned char> mp3(static_cast<size_t>(block) * 5 / 4 + 7200);
    std::string out;
    double phaseL = 0, phaseR = 0;
    for (int done = 0; done < total;) {
        int n = total - done < block ? total - done : block;
        for (int i = 0; i < n; ++i) {
            double t = static_cast<double>(done + i) / spec.rate;
            double f =
                (spec.switchAt > 0 && t >= spec.switchAt) ? spec.switchFrequency : spec.frequency;
            double fr = spec.rightFrequency > 0 ? spec.rightFrequency : f;
            phaseL += 2 * M_PI * f / spec.rate;
            phaseR += 2 * M_PI * fr / spec.rate;
            left[i] = static_cast<short>(12000 * std::sin(phaseL));
            right[i] = static_cast<short>(12000 * std::sin(phaseR));
        }
        int got =
            lame_encode_buffer(gf, left.data(), spec.channels == 1 ? left.data() : right.data(), n,
                               mp3.data(), static_cast<int>(mp3.size()));
        if (got < 0) break;
        out.append(reinterpret_cast<const char*>(mp3.data()), static_cast<size_t>(got));
        done += n;
    }
    int got = lame_encode_flush(gf, mp3.data(), static_cast<int>(mp3.size()));
    if (got > 0) out.append(reinterpret_cast<const char*>(mp3.data()), static_cast<size_t>(got));
    if (spec.vbr || spec.infoFrame) {
        // The encoder left room for the info frame at the start; fill it in.
        size_t n = lame_get_lametag_frame(gf, mp3.data(), mp3.size());
        if (n > 0 && n <= out.size())
            out.replace(0, n, reinterpret_cast<const char*>(mp3.data()), n);
    }
    lame_close(gf);
    return out;
}

namespace {

void PutBe32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

std::string MakeId3v2(const std::vector<std::pair<std::string, std::string>>& frames, int encoding,
                      size_t minBytes) {
    std::string body;
    for (const auto& [id, text] : frames) {
        std::string data;
        if (id == "COMM") {
            data.push_back(static_cast<char>(encoding));
            data += "eng";
            data.push_back('\0');  // empty description
            data += text;
        } else if (!id.empty() && id[0] == 'T') {
            data.push_back(static_cast<char>(encoding));
            data += text;
        } else {
            data = text;
        }
        body += id.substr(0, 4);
        PutBe32(body, static_cast<uint32_t>(data.size()));
        body += std::string(2, '\0');  // flags
        body += data;
    }
    if (body.size() + 10 < minBytes) body.append(minBytes - 10 - body.size(), '\0');
    std::string tag = "ID3";
    tag.push_back(3);
    tag.push_back(0);
    tag.push_back(0);
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(static_cast<char>((n >> shift) & 0x7F));
    return tag + body;
}

std::string MakeId3v1(const std::string& title, const std::string& artist, const std::string& album,
                      const std::string& year, const std::string& comment, int track) {
    auto field = [](const std::string& s, size_t n) {
        std::string f = s.substr(0, n);
        f.resize(n, '\0');
        return f;
    };
    std::string tag = "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) +
                      field(year, 4) + field(comment, 28);
    tag.push_back('\0');
    tag.push_back(static_cast<char>(track));
    tag.push_back(static_cast<char>(255));  // no genre
    return tag;
}

}  // namespace vorn::kit

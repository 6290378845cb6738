// SPDX-License-Identifier: MIT
#include "tools/demo_gen/demo_tune.h"

#include <lame/lame.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vorn::demo {

namespace {

double NoteHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// A plucked tone: a few harmonics under an exponential decay.
double Pluck(double t, double hz) {
    double env = std::exp(-3.0 * t) * std::min(1.0, t * 200.0);
    return env * (std::sin(2 * M_PI * hz * t) + 0.35 * std::sin(4 * M_PI * hz * t) +
                  0.15 * std::sin(6 * M_PI * hz * t));
}

}  // namespace

std::vector<int16_t> SynthesiseTune(int rate, double seconds) {
    // Eight-step melody and bass (MIDI notes), 0.25 s a step.
    static const int kMelody[] = {72, 76, 79, 84, 83, 79, 76, 74, 72, 74, 76, 79, 77, 74, 71, 67};
    static const int kBass[] = {48, 48, 55, 55, 53, 53, 55, 55};
    const double step = 0.25;
    size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> pcm(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        int s = static_cast<int>(t / step);
        double ts = t - s * step;
        double mel = Pluck(ts, NoteHz(kMelody[s % 16]));
        int b = static_cast<int>(t / (2 * step));
        double bass = Pluck(t - b * 2 * step, NoteHz(kBass[b % 8]));
        double l = 0.30 * mel + 0.35 * bass;
        double r = 0.40 * mel + 0.25 * bass;
        pcm[2 * i] = static_cast<int16_t>(std::lround(std::clamp(l, -1.0, 1.0) * 20000));
        pcm[2 * i + 1] = static_cast<int16_t>(std::lround(std::clamp(r, -1.0, 1.0) * 20000));
    }
    return pcm;
}

bool WriteMp3(const std::string& path, const std::vector<int16_t>& pcm, int rate) {
    lame_global_flags* lame = lame_init();
    if (!lame) return false;
    lame_set_in_samplerate(lame, rate);
    lame_set_num_channels(lame, 2);
    lame_set_brate(lame, 128);
    lame_set_quality(lame, 5);
    lame_set_bWriteVbrTag(lame, 0);
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        return false;
    }
    int frames = static_cast<int>(pcm.size() / 2);
    std::vector<unsigned char> out(static_cast<size_t>(1.25 * frames + 7200));
    int n = lame_encode_buffer_interleaved(lame, const_cast<short*>(pcm.data()), frames, out.data(),
                                           static_cast<int>(out.size()));
    bool ok = n >= 0;
    std::vector<unsigned char> data(out.begin(), out.begin() + (ok ? n : 0));
    if (ok) {
        n = lame_encode_flush(lame, out.data(), static_cast<int>(out.size()));
        ok = n >= 0;
        if (ok) data.insert(data.end(), out.begin(), out.begin() + n);
    }
    lame_close(lame);
    if (!ok) return false;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

bool WriteOgg(const std::string& path, const std::vector<int16_t>& pcm, int rate,
              const std::string& title) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 2, rate, 0.4f) != 0) {
        fclose(f);
        return false;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "TITLE", title.c_str());
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 0x766f726e);  // fixed serial: the same bytes every build
    ogg_packet hdr, hdrComm, hdrCode;
    vorbis_analysis_headerout(&vd, &vc, &hdr, &hdrComm, &hdrCode);
    ogg_stream_packetin(&os, &hdr);
    ogg_stream_packetin(&os, &hdrComm);
    ogg_stream_packetin(&os, &hdrCode);
    ogg_page og;
    bool ok = true;
    auto writePage = [&](const ogg_page& p) {
        ok = ok && fwrite(p.header, 1, p.header_len, f) == static_cast<size_t>(p.header_len) &&
             fwrite(p.body, 1, p.body_len, f) == static_cast<size_t>(p.body_len);
    };
    while (ogg_stream_flush(&os, &og)) writePage(og);

    const size_t frames = pcm.size() / 2;
    size_t at = 0;
    for (;;) {
        size_t n = std::min<size_t>(1024, frames - at);
        if (n > 0) {
            float** buf = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (size_t i = 0; i < n; ++i) {
                buf[0][i] = pcm[2 * (at + i)] / 32768.f;
                buf[1][i] = pcm[2 * (at + i) + 1] / 32768.f;
            }
            at += n;
        }
        vorbis_analysis_wrote(&vd, static_cast<int>(n));  // 0 marks the end of the stream
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &og)) writePage(og);
            }
        }
        if (n == 0) break;
    }
    while (ogg_stream_flush(&os, &og)) writePage(og);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return fclose(f) == 0 && ok;
}

}  // namespace vorn::demo

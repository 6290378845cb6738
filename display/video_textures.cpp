// SPDX-License-Identifier: MIT
#include "display/video_textures.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "display/display_state.h"
#include "display/renderer.h"

namespace vorn {

namespace {

struct VideoState {
    std::mutex lock;
    int newest = -1;  // index of the texture with the newest picture
    int width = 0, height = 0;
    const void* owner = nullptr;
    std::atomic<uint64_t> published{0};
};

VideoState& V() {
    static VideoState s;
    return s;
}

}  // namespace

void LoadVideoTextures(D3DRenderer& renderer) {
    VideoState& v = V();
    std::lock_guard guard(v.lock);
    // A failure leaves a record without a surface: media then play without a picture.
    for (TextureRecord& t : Textures().video) renderer.LoadTexture(t);
    v.newest = -1;
    v.owner = nullptr;
}

void ReleaseVideoTextures(D3DRenderer& renderer) {
    VideoState& v = V();
    std::lock_guard guard(v.lock);
    for (TextureRecord& t : Textures().video) renderer.ReleaseTexture(t);
    v.newest = -1;
    v.owner = nullptr;
}

bool VideoTexturesReady() {
    VideoState& v = V();
    std::lock_guard guard(v.lock);
    return Textures().video[0].Get() && Textures().video[1].Get();
}

bool PublishVideoPicture(const void* owner, const uint32_t* pixels, int width, int height,
                         int stride) {
    VideoState& v = V();
    std::lock_guard guard(v.lock);
    const int target = v.newest == 0 ? 1 : 0;
    Surface* s = Textures().video[target].Get();
    if (!s || !pixels || width <= 0 || height <= 0) return false;
    const int w = std::min(width, s->width), h = std::min(height, s->height);
    for (int y = 0; y < h; ++y) std::memcpy(s->Row(y), pixels + size_t(y) * stride, size_t(w) * 4);
    v.newest = target;
    v.width = w;
    v.height = h;
    v.owner = owner;
    v.published.fetch_add(1, std::memory_order_release);
    return true;
}

void ForgetVideoPicture(const void* owner) {
    VideoState& v = V();
    std::lock_guard guard(v.lock);
    if (v.owner != owner) return;
    v.newest = -1;
    v.owner = nullptr;
}

uint64_t VideoPicturesPublished() { return V().published.load(std::memory_order_acquire); }

std::unique_lock<std::mutex> LockVideoPicture(const void* owner, VideoPicture* out) {
    VideoState& v = V();
    std::unique_lock guard(v.lock);
    *out = VideoPicture{};
    if (v.newest >= 0 && v.owner == owner && Textures().video[v.newest].Get()) {
        out->texture = &Textures().video[v.newest];
        out->width = v.width;
        out->height = v.height;
    }
    return guard;
}

void StretchVideoPicture(const VideoPicture& p, Surface& dst) {
    const Surface* src = p.texture ? p.texture->Get() : nullptr;
    if (!src || p.width <= 0 || p.height <= 0) return;
    const int w = std::min(p.width, src->width), h = std::min(p.height, src->height);
    for (int y = 0; y < dst.height; ++y) {
        const uint32_t* s = src->Row(int(int64_t(y) * h / dst.height));
        uint32_t* d = dst.Row(y);
        for (int x = 0; x < dst.width; ++x) d[x] = s[int64_t(x) * w / dst.width];
    }
}

}  // namespace vorn

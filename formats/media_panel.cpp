// SPDX-License-Identifier: MIT
// The media adapter's views: the picture beside the visualizer, a strip of
// stream facts with a thumbnail, the picture over the whole screen, or the
// picture carried by the mesh visual.
#include <algorithm>

#include "display/analysers.h"
#include "display/panel_draw.h"
#include "display/video_textures.h"
#include "formats/media_stream_sound_file.h"
#include "formats/panel_common.h"

namespace vorn {
namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;
// The video texture's side in texels. A picture's width and height divided by it give the part of
// the texture the picture fills, so a 640-wide picture in a 1024-texel texture is drawn with u
// running from 0 to 0.625.
constexpr float kTexels = float(kVideoTextureSize);

// Draws the picture's texels stretched over (x, y, w, h) and marks it dirty.
void DrawPicture(const VideoPicture& p, int x, int y, int w, int h) {
    D3DRenderer& r = Renderer();
    BeginPanelDraw();
    r.SetTexture(p.texture->Get(), 0);
    r.DrawTexturedRect(float(x), float(y), float(w), float(h), 0, 0, p.width / kTexels,
                       p.height / kTexels, kWhite);
    // The parts texture is set back so the panel drawing that follows finds the texture it had
    // before.
    r.SetTexture(Textures().parts.Get(), 0);
    DirtyRects().Add(x, y, w, h);
}

}  // namespace

void MediaStreamSoundFile::PaintInfo() {
    using formats::PanelFormat;
    formats::PaintInfoFields({
        {0, 4, "Title:", ""},
        {0, 16, "Artist:", ""},
        {0, 28, "Year:", ""},
        {0, 40, "bitrate:", "0"},
        {0, 52, "width:", PanelFormat("%d", m_videoWidth.load())},
        {64, 52, "height:", PanelFormat("%d", m_videoHeight.load())},
        {0, 64, "freq:", PanelFormat("%d", m_sourceRate)},
        {64, 64, "channel:", PanelFormat("%d", m_sourceChannels)},
        {128, 64, "bit:", PanelFormat("%d", m_sourceBits)},
    });
}

void MediaStreamSoundFile::Draw() {
    if (!HasVideo()) {
        DrawVisualizer(0, 32, -2);
        return;
    }
    LimitWaterfallHalves(1);
    DrawVisualizer(0, 108, -2);
    VideoPicture p;
    // The lock lives to the end of the scope, so the picture's texture stays locked while it is
    // drawn.
    auto lock = LockVideoPicture(this, &p);
    if (p.texture) DrawPicture(p, 512, 128, p.width, p.height);
}

int MediaStreamSoundFile::DrawView(int viewCode) {
    if (!HasVideo()) {
        DrawVisualizer(0, 32, -2);
        return 1;
    }
    if (viewCode == 3) {
        VideoPicture p;
        auto lock = LockVideoPicture(this, &p);
        if (p.texture) {
            DrawPicture(p, 0, 0, kScreenWidth, kScreenHeight);
        } else {
            Renderer().FillRect(0, 0, kScreenWidth, kScreenHeight, 0xFF000000u);
            DirtyRects().Add(0, 0, kScreenWidth, kScreenHeight);
        }
        return kDrewWholeView;
    }
    if (TakeRedrawOncePlayed()) PaintInfo();
    formats::ShowInfoStrip();
    VideoPicture p;
    auto lock = LockVideoPicture(this, &p);
    if (p.texture) {
        // The thumbnail is 96 high with the picture's shape kept: 1920x1080 gives 1920 * 96 / 1080
        // = 170 wide. The max guards against a zero height, and the clamp keeps the width on
        // screen.
        const int w = std::clamp(p.width * 96 / std::max(p.height, 1), 1, kScreenWidth);
        DrawPicture(p, kScreenWidth - w, 32, w, 96);
    }
    // Only view 2 goes on to the mesh visual. The other views answer 1 after the strip is drawn.
    if (viewCode != 2) return 1;
    TextureRecord& mesh = Textures().waterfall[1];
    // Without a picture or a mesh texture nothing is stretched, and the mesh is drawn with
    // whatever its texture already holds.
    if (p.texture && mesh.Get()) StretchVideoPicture(p, *mesh.Get());
    Renderer().SetTexture(mesh.Get(), 0);
    DrawMeshVisualizer(0, 128, p.width / kTexels, p.height / kTexels);
    Renderer().SetTexture(Textures().parts.Get(), 0);
    return kDrewWholeView;
}

}  // namespace vorn

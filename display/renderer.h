// SPDX-License-Identifier: MIT
// The display's renderer: one process-wide D3DRenderer that draws
// pre-transformed primitives into a persistent 1024x768 ARGB back buffer with
// cached render states, blend presets, named textures and glyph fonts, and
// hands finished frames (whole or as dirty rectangles) to a present hook that
// the shell installs.
//
// Threads: Init before the display thread starts; everything else on the
// display thread; Destroy after it ended or while it idles. No lock: the
// display-state protocol keeps these apart.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "display/dirty_rects.h"
#include "display/rasterizer.h"
#include "display/texture.h"

namespace vorn {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// Render states (indices into the 256-entry cache).
enum RenderStateId : int {
    kRsTexturePerspective = 1,
    kRsZEnable,
    kRsZWriteEnable,
    kRsSrcBlend,
    kRsDestBlend,
    kRsCullMode,
    kRsDitherEnable,
    kRsAlphaBlendEnable,
    kRsSpecularEnable,
    kRsColorKeyEnable,
    kRsLighting,
};
enum BlendFactor : int {
    kBlendZero = 1,
    kBlendOne,
    kBlendSrcAlpha,
    kBlendInvSrcAlpha,
    kBlendDestColor
};
enum CullMode : int { kCullNone = 1, kCullCw, kCullCcw };

// Texture stage states.
enum TextureStageType : int {
    kTssColorOp,
    kTssColorArg1,
    kTssColorArg2,
    kTssAlphaOp,
    kTssAlphaArg1,
    kTssAlphaArg2,
    kTssMagFilter,
    kTssMinFilter,
    kTssAddress,
    kTssTexCoordIndex,
    kTssTransformFlags,
    kTssCount
};
enum TextureOp : int { kOpDisable = 1, kOpSelectArg1, kOpSelectArg2, kOpModulate };
enum TextureArg : int { kArgDiffuse = 1, kArgTexture, kArgTFactor };
enum TextureFilterValue : int { kFilterLinear = 0, kFilterPoint = 1, kFilterAnisotropic = 2 };
enum TextureAddressValue : int { kAddressWrap = 0, kAddressClamp = 1, kAddressMirror = 2 };

// Listed texture formats and the four choices of Init.
enum class SurfaceFormat { Unknown, R8G8B8, A8R8G8B8, R5G6B5, R5G5B5, A1R5G5B5, A4R4G4B4, Other };
std::array<SurfaceFormat, 4> ChooseTextureFormats(const SurfaceFormat* listed, int count);
const char* SurfaceFormatName(SurfaceFormat f);  // "  R8G8B8", ..., "UNKNOWN"

struct LightRecord {
    float direction[3] = {-1, 1, 0};
    int slot = -1;
};

// Shows the back buffer: `rects` == null shows the whole frame. Installed by
// the shell; false reports a failed present.
using PresentHook = bool (*)(const Surface& backBuffer, const ScreenRect* rects, int count);

class D3DRenderer {
public:
    D3DRenderer();
    D3DRenderer(const D3DRenderer&) = delete;
    D3DRenderer& operator=(const D3DRenderer&) = delete;

    bool Init(bool windowed, int colourBits);
    // False after an exclusive start: the shell then covers the whole screen.
    bool Windowed() const { return m_windowed; }
    void Destroy();
    bool IsReady() const { return m_ready; }
    bool PresentFrame();
    // Presents only the listed rectangles of the back buffer.
    bool PresentRects(const DirtyRectList& list);
    void SetPresentHook(PresentHook hook) { m_present = hook; }

    bool BeginScene() { return true; }
    void EndScene() {}
    void Clear();
    void SetClearColor(float r, float g, float b, float a);
    uint32_t ClearColor() const { return m_clearColour; }
    void SetViewMatrix(const float m[16]);

    void SetRenderStateCached(int state, int value);
    void SetTextureStageState(int stage, int type, int value);
    int RenderState(int state) const { return state >= 0 && state < 256 ? m_device[state] : 0; }
    int DeviceStateCalls() const { return m_deviceCalls; }
    int TextureBindCalls() const { return m_bindCalls; }
    void DisableZWrite();
    void DisableZTest();
    void EnableLighting();

    void BlendOpaque();
    void BlendAdditive();
    void BlendAlpha();
    void BlendMultiply();
    void BlendAlphaColorKey();

    void SetTexture(const Surface* surface, int stage);
    void BindTextureRecord(const TextureRecord* record, int stage);
    const Surface* BoundTexture(int stage) const {
        return stage == 0 || stage == 1 ? m_bound[stage] : nullptr;
    }

    bool LoadTexture(TextureRecord& record);
    void BuildFont(TextureRecord& record, int cellWidth, int cellHeight, const char* face,
                   int charset);
    void ReleaseTexture(TextureRecord& record);

    void AddLight(LightRecord& light);
    void SetLight(const LightRecord& light);

    void DrawIndexed(PrimitiveType type, const TlVertex* vertices, size_t vertexCount,
                     const uint16_t* indices, size_t indexCount);
    void DrawQuad(const float corners[4][3], const float uv[4], uint32_t colour);
    void DrawTexturedRect(float x, float y, float w, float h, float u, float v, float du, float dv,
                          uint32_t colour);
    void FillRect(int x, int y, int w, int h, uint32_t colour);
    void OutlineRect(int x, int y, int w, int h, uint32_t colour);
    void DrawLine(float x, float y, float dx, float dy, uint32_t colour);
    void DrawText(const TextureRecord& font, float x, float y, uint32_t colour, const char* text);

    Surface& BackBuffer() { return m_back; }
    const std::array<SurfaceFormat, 4>& Formats() const { return m_formats; }

private:
    void SetDeviceState(int state, int value);
    void SyncRaster();

    bool m_ready = false;
    bool m_windowed = true;
    Surface m_back;
    Rasterizer m_raster;
    PresentHook m_present = nullptr;
    std::array<SurfaceFormat, 4> m_formats{};
    int m_cache[256];
    int m_device[256];
    int m_stage[2][kTssCount];
    int m_filterCache[2] = {0, 0};
    int m_addressCache[2] = {0, 0};
    const Surface* m_bound[2] = {nullptr, nullptr};
    const Surface* m_textureCache = nullptr;
    bool m_lightSlots[8] = {};
    uint32_t m_clearColour = 0xFF0000FFu;
    int m_deviceCalls = 0;
    int m_bindCalls = 0;
};

// The process-wide renderer.
D3DRenderer& Renderer();

}  // namespace vorn

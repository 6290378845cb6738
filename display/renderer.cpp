// SPDX-License-Identifier: MIT
#include "display/renderer.h"

#include <algorithm>
#include <cstring>

#include "display/glyph_font.h"
#include "engine/io/debug_log.h"

namespace vorn {
namespace {

// What this rasterizer offers as texture formats, in listing order.
constexpr SurfaceFormat kListedFormats[] = {SurfaceFormat::A8R8G8B8, SurfaceFormat::R8G8B8};

}  // namespace

// Fills four format choices from the listed formats, and later listings win only where a case
// writes its slot outright. Slot 0 takes R8G8B8 outright and R5G6B5 or R5G5B5 if empty. Slot 1
// takes R5G6B5 outright and A8R8G8B8 or A4R4G4B4 if empty. Slot 2 takes A8R8G8B8 outright and
// A4R4G4B4 if empty. Slot 3 takes A8R8G8B8 outright and any 16- or 24-bit RGB if empty. For
// example, {A8R8G8B8, R5G6B5} gives {R5G6B5, R5G6B5, A8R8G8B8, A8R8G8B8}.
std::array<SurfaceFormat, 4> ChooseTextureFormats(const SurfaceFormat* listed, int count) {
    // Value-initialized, so every slot starts as Unknown; a slot that no listed format fills stays
    // Unknown, as does every slot when count is zero or negative.
    std::array<SurfaceFormat, 4> c{};
    auto takeIfUnset = [&](int i, SurfaceFormat f) {
        // Only fills an empty slot, so a format listed earlier keeps this slot against later ones.
        if (c[i] == SurfaceFormat::Unknown) c[i] = f;
    };
    for (int k = 0; k < count; ++k) {
        const SurfaceFormat f = listed[k];
        switch (f) {
            case SurfaceFormat::R8G8B8:
                c[0] = f;
                takeIfUnset(3, f);
                break;
            case SurfaceFormat::A8R8G8B8:
                takeIfUnset(1, f);
                c[2] = f;
                c[3] = f;
                break;
            case SurfaceFormat::R5G6B5:
                c[1] = f;
                takeIfUnset(0, f);
                takeIfUnset(3, f);
                break;
            case SurfaceFormat::R5G5B5:
                takeIfUnset(0, f);
                takeIfUnset(3, f);
                break;
            case SurfaceFormat::A4R4G4B4:
                takeIfUnset(1, f);
                takeIfUnset(2, f);
                break;
            default:
                break;
        }
    }
    return c;
}

// Six-letter names get two leading spaces so they line up with the eight-letter ones in the log;
// Unknown and Other both fall to the default.
const char* SurfaceFormatName(SurfaceFormat f) {
    switch (f) {
        case SurfaceFormat::R8G8B8:
            return "  R8G8B8";
        case SurfaceFormat::A8R8G8B8:
            return "A8R8G8B8";
        case SurfaceFormat::R5G6B5:
            return "  R5G6B5";
        case SurfaceFormat::R5G5B5:
            return "  R5G5B5";
        case SurfaceFormat::A1R5G5B5:
            return "A1R5G5B5";
        case SurfaceFormat::A4R4G4B4:
            return "A4R4G4B4";
        default:
            return "UNKNOWN";
    }
}

// A cache entry of -1 marks the state as not yet sent, so the first SetRenderStateCached for it
// goes through; device and stage values start at zero.
D3DRenderer::D3DRenderer() {
    std::fill(std::begin(m_cache), std::end(m_cache), -1);
    std::fill(std::begin(m_device), std::end(m_device), 0);
    for (auto& s : m_stage) std::fill(std::begin(s), std::end(s), 0);
}

// Sets the default device and stage states without the cache, picks formats, takes a light slot,
// then resets the state cache so every cached state is sent again after Init. colourBits is not
// read.
bool D3DRenderer::Init(bool windowed, int /*colourBits*/) {
    DebugLog& log = GlobalLog();
    m_windowed = windowed;
    log.Write("Initializing Direct3D ");
    // Reallocates only when the width differs from the screen width, so a second Init keeps the
    // existing buffer and its pixels.
    if (m_back.width != kScreenWidth) m_back = Surface(kScreenWidth, kScreenHeight, 0xFF000000u);
    m_raster.SetTarget(&m_back);
    log.Write("d3d,dd ok\n");
    log.Write("back/pri surface ok\n");

    SetDeviceState(kRsTexturePerspective, 1);
    SetDeviceState(kRsDitherEnable, 1);
    SetDeviceState(kRsSpecularEnable, 0);
    SetDeviceState(kRsCullMode, kCullCcw);
    // Only stages 0 and 1 exist; SetTextureStageState ignores any other stage.
    for (int s = 0; s < 2; ++s) {
        SetTextureStageState(s, kTssTexCoordIndex, 0);
        SetTextureStageState(s, kTssColorArg1, kArgTexture);
        SetTextureStageState(s, kTssColorArg2, kArgDiffuse);
        SetTextureStageState(s, kTssAlphaArg1, kArgTFactor);
        SetTextureStageState(s, kTssAlphaOp, kOpSelectArg1);
        SetTextureStageState(s, kTssMagFilter, kFilterLinear);
        SetTextureStageState(s, kTssMinFilter, kFilterLinear);
        SetTextureStageState(s, kTssTransformFlags, 0);
        SetTextureStageState(s, kTssColorOp, kOpModulate);
        // Zero matches kFilterLinear and kAddressWrap, the values these stages now hold, so a
        // record with filter 0 or address 0 sends nothing on its first bind.
        m_filterCache[s] = 0;
        m_addressCache[s] = 0;
    }
    // With the two listed formats the choices become {R8G8B8, A8R8G8B8, A8R8G8B8, A8R8G8B8}.
    m_formats = ChooseTextureFormats(kListedFormats, int(std::size(kListedFormats)));
    for (int i = 0; i < 4; ++i) {
        log.Write("sf");
        log.WriteInt(i);
        log.Write(" = ");
        log.Write(SurfaceFormatName(m_formats[i]));
        log.Write("\n");
    }
    // Each Init takes another of the eight slots unless Destroy freed them; when all are taken the
    // light keeps slot -1.
    LightRecord light;
    AddLight(light);
    SetLight(light);
    EnableLighting();
    // Opaque blue in the A R G B packing used by SetClearColor.
    m_clearColour = 0xFF0000FFu;
    // Forgets the lighting value cached just above, along with every other cached state.
    std::fill(std::begin(m_cache), std::end(m_cache), -1);
    m_textureCache = nullptr;
    m_bound[0] = m_bound[1] = nullptr;
    m_ready = true;
    return true;
}

// Does nothing unless Init succeeded; frees the light slots and drops the texture pointers,
// leaving the back buffer and the state arrays for the next Init to reset.
void D3DRenderer::Destroy() {
    if (!m_ready) return;
    m_ready = false;
    m_textureCache = nullptr;
    m_bound[0] = m_bound[1] = nullptr;
    std::fill(std::begin(m_lightSlots), std::end(m_lightSlots), false);
}

bool D3DRenderer::PresentFrame() {
    if (!m_ready) return false;
    // With no hook installed there is nothing to present, and that counts as success.
    if (!m_present) return true;
    const ScreenRect whole{0, 0, kScreenWidth, kScreenHeight};
    // Passes a single rectangle covering the whole screen.
    return m_present(m_back, &whole, 1);
}

bool D3DRenderer::PresentRects(const DirtyRectList& list) {
    if (!m_ready) return false;
    // An empty list is treated as a successful present.
    if (!m_present || list.Count() == 0) return true;
    return m_present(m_back, list.Rects().data(), list.Count());
}

// Alpha is forced to opaque, whatever alpha SetClearColor stored.
void D3DRenderer::Clear() { m_back.Fill(m_clearColour | 0xFF000000u); }

void D3DRenderer::SetClearColor(float r, float g, float b, float a) {
    // Clamps to [0, 1] and truncates after scaling: 0.5 gives 127, and 1.5 gives 255.
    auto ch = [](float x) { return uint32_t(std::clamp(x, 0.0f, 1.0f) * 255.0f) & 255; };
    m_clearColour = ch(a) << 24 | ch(r) << 16 | ch(g) << 8 | ch(b);
}

void D3DRenderer::SetViewMatrix(const float*) {
    // Vertices arrive transformed; the view matrix does not affect them.
}

// Uncached write; each accepted call is counted, while out-of-range states are dropped uncounted.
void D3DRenderer::SetDeviceState(int state, int value) {
    if (state < 0 || state >= 256) return;
    m_device[state] = value;
    ++m_deviceCalls;
}

// m_cache only records values written through this method, so the blend presets, which call
// SetDeviceState, leave it unchanged.
void D3DRenderer::SetRenderStateCached(int state, int value) {
    if (state < 0 || state >= 256) return;
    // A repeat of the cached value sends nothing and leaves DeviceStateCalls unchanged.
    if (m_cache[state] == value) return;
    SetDeviceState(state, value);
    m_cache[state] = value;
}

// Not cached and not counted; out-of-range stages or types are ignored.
void D3DRenderer::SetTextureStageState(int stage, int type, int value) {
    if (stage < 0 || stage > 1 || type < 0 || type >= kTssCount) return;
    m_stage[stage][type] = value;
}

void D3DRenderer::DisableZWrite() { SetRenderStateCached(kRsZWriteEnable, 0); }
void D3DRenderer::DisableZTest() { SetRenderStateCached(kRsZEnable, 0); }
void D3DRenderer::EnableLighting() { SetRenderStateCached(kRsLighting, 1); }

// SyncRaster reads back the source and destination factors and the alpha-blend switch set here.
// With blending off it draws opaque whatever the factors are.
void D3DRenderer::BlendOpaque() {
    SetDeviceState(kRsSrcBlend, kBlendOne);
    SetDeviceState(kRsDestBlend, kBlendZero);
    SetTextureStageState(0, kTssAlphaOp, kOpDisable);
    SetTextureStageState(1, kTssAlphaOp, kOpDisable);
    SetDeviceState(kRsAlphaBlendEnable, 0);
}
void D3DRenderer::BlendAdditive() {
    SetDeviceState(kRsSrcBlend, kBlendOne);
    SetDeviceState(kRsDestBlend, kBlendOne);
    SetTextureStageState(0, kTssAlphaOp, kOpDisable);
    SetTextureStageState(1, kTssAlphaOp, kOpDisable);
    SetDeviceState(kRsAlphaBlendEnable, 1);
}
void D3DRenderer::BlendAlpha() {
    SetDeviceState(kRsSrcBlend, kBlendSrcAlpha);
    SetDeviceState(kRsDestBlend, kBlendInvSrcAlpha);
    SetTextureStageState(0, kTssAlphaOp, kOpModulate);
    SetTextureStageState(1, kTssAlphaOp, kOpModulate);
    SetDeviceState(kRsAlphaBlendEnable, 1);
}
void D3DRenderer::BlendMultiply() {
    SetDeviceState(kRsSrcBlend, kBlendDestColor);
    SetDeviceState(kRsDestBlend, kBlendZero);
    SetTextureStageState(0, kTssAlphaOp, kOpDisable);
    SetTextureStageState(1, kTssAlphaOp, kOpDisable);
    SetDeviceState(kRsAlphaBlendEnable, 1);
}
// Only stage 0's alpha op is changed here. The colour key is turned on through the cache, and none
// of the other presets turn it off.
void D3DRenderer::BlendAlphaColorKey() {
    SetDeviceState(kRsSrcBlend, kBlendSrcAlpha);
    SetDeviceState(kRsDestBlend, kBlendInvSrcAlpha);
    SetTextureStageState(0, kTssAlphaOp, kOpModulate);
    SetDeviceState(kRsAlphaBlendEnable, 1);
    SetRenderStateCached(kRsColorKeyEnable, 1);
}

// The single cache entry is shared by both stages: binding the surface already set on stage 0 to
// stage 1 is skipped, and stage 1 stays empty.
void D3DRenderer::SetTexture(const Surface* surface, int stage) {
    if (surface == m_textureCache) return;  // the stage is not compared
    // An out-of-range stage binds nothing but still updates the cache and the count.
    if (stage == 0 || stage == 1) m_bound[stage] = surface;
    ++m_bindCalls;
    m_textureCache = surface;
}

void D3DRenderer::BindTextureRecord(const TextureRecord* record, int stage) {
    if (stage < 0 || stage > 1) return;
    // Without a record the stage is unbound, and its colour op selects the diffuse argument, which
    // SyncRaster treats as untextured.
    if (!record) {
        m_bound[stage] = nullptr;
        SetTextureStageState(stage, kTssColorOp, kOpSelectArg2);
    } else {
        SetTextureStageState(stage, kTssTexCoordIndex, 0);
        // The cache compares raw values, so filter 5 after 0 is sent again even though both map to
        // linear.
        if (record->filter != m_filterCache[stage]) {
            const int f = record->filter == 1   ? kFilterPoint
                          : record->filter == 2 ? kFilterAnisotropic
                                                : kFilterLinear;
            SetTextureStageState(stage, kTssMagFilter, f);
            SetTextureStageState(stage, kTssMinFilter, f);
            m_filterCache[stage] = record->filter;
        }
        if (record->address != m_addressCache[stage]) {
            // Out-of-range values are clamped: 7 becomes 2 (mirror) and -1 becomes 0 (wrap), while
            // the cache keeps the raw value.
            SetTextureStageState(stage, kTssAddress, std::clamp(record->address, 0, 2));
            m_addressCache[stage] = record->address;
        }
        m_bound[stage] = record->Get();
        SetTextureStageState(stage, kTssColorOp, kOpModulate);
    }
    ++m_bindCalls;
    // Keep the one-entry cache true to what stage 0 holds, so that a later
    // SetTexture(null) is not skipped while a record's texture stays bound.
    if (stage == 0) m_textureCache = m_bound[0];
}

// Any earlier surface is released first. A record with no file name gets an opaque black surface
// and true. A file whose size differs from the record is scaled into the record's size.
bool D3DRenderer::LoadTexture(TextureRecord& r) {
    ReleaseTexture(r);
    // Sizes must lie in 1..4096 on both axes; outside that range the record is left with no
    // surface.
    if (r.width <= 0 || r.height <= 0 || r.width > 4096 || r.height > 4096) return false;
    auto s = std::make_shared<Surface>(r.width, r.height, 0xFF000000u);
    if (!r.fileName.empty()) {
        Surface image;
        std::string why;
        if (!LoadBmp(r.fileName, image, &why)) {
            GlobalLog().Write("texture " + r.fileName + ": " + why + "\n");
            r.surface = s;  // the surface stays, as with a failed file load
            return false;
        }
        if (image.width == s->width && image.height == s->height)
            s->pixels = std::move(image.pixels);
        else
            BlitScaled(image, *s);
    }
    r.surface = std::move(s);
    return true;
}

// Lays out the 256 codes as a 16 x 16 grid of cells, each with a one-pixel gap right and below.
// For 6 x 8 the surface is 112 x 144 with an advance of 7, and both steps come to 1/16. Sizes
// outside 1..64 leave the record untouched.
void D3DRenderer::BuildFont(TextureRecord& r, int w, int h, const char*, int charset) {
    if (w <= 0 || h <= 0 || w > 64 || h > 64) return;
    r.surface.reset();
    r.width = 16 * (w + 1);
    r.height = 16 * (h + 1);
    auto s = std::make_shared<Surface>(r.width, r.height, 0xFF000000u);
    const int W = s->width, H = s->height;
    r.advance = w + 1;
    r.glyphHeight = h;
    // The surface is exactly 16 cells wide and high, so the correction terms are zero and each
    // step is one sixteenth of the texture.
    r.uStep = (1.0f - float(W - 16 * (w + 1)) / W) / 16.0f;
    r.vStep = (1.0f - float(H - 16 * (h + 1)) / (H + 1)) / 16.0f;
    // Glyph bits are white on black, so keying black leaves only the glyph.
    s->colorKeyBlack = true;
    // Every face maps to the built-in 6 x 8 design, scaled to the cell; the
    // OEM charset (255) adds its symbols.
    const auto row = charset == 255 ? OemGlyphRow : GlyphRow;
    for (int c = 0; c < 256; ++c) {
        // Code 0xC1 sits in column 1, row 12; at 6 x 8 its cell starts at (7, 108).
        const int ox = (c & 15) * (w + 1), oy = (c >> 4) * (h + 1);
        for (int y = 0; y < h; ++y) {
            // Scales the 8 design rows to h: with h = 16, pixel row 15 reads design row 7.
            const uint8_t bits = row(static_cast<unsigned char>(c), y * 8 / h);
            for (int x = 0; x < w; ++x)
                if (bits & (0x20 >> (x * 6 / w))) s->Row(oy + y)[ox + x] = 0xFFFFFFFFu;
        }
    }
    r.surface = std::move(s);
}

// Clears the cache and any stage still pointing at this surface before the record drops it, so no
// draw goes through a stale pointer.
void D3DRenderer::ReleaseTexture(TextureRecord& r) {
    if (r.surface && m_textureCache == r.surface.get()) m_textureCache = nullptr;
    for (auto& b : m_bound)
        if (r.surface && b == r.surface.get()) b = nullptr;
    r.surface.reset();
}

void D3DRenderer::AddLight(LightRecord& light) {
    for (int i = 0; i < 8; ++i)
        if (!m_lightSlots[i]) {
            m_lightSlots[i] = true;
            light.slot = i;
            return;
        }
}

void D3DRenderer::SetLight(const LightRecord&) {
    // Pre-transformed, lit vertices: lights do not change what is drawn.
}

// Translates the device and stage-0 values into rasterizer state before each draw; a blend pair
// matching no preset draws opaque.
void D3DRenderer::SyncRaster() {
    RasterState& s = m_raster.State();
    if (!m_device[kRsAlphaBlendEnable]) {
        s.blend = BlendMode::Opaque;
    } else {
        const int src = m_device[kRsSrcBlend], dst = m_device[kRsDestBlend];
        if (src == kBlendOne && dst == kBlendOne)
            s.blend = BlendMode::Additive;
        else if (src == kBlendSrcAlpha && dst == kBlendInvSrcAlpha)
            s.blend = BlendMode::Alpha;
        else if (src == kBlendDestColor && dst == kBlendZero)
            s.blend = BlendMode::Multiply;
        else
            s.blend = BlendMode::Opaque;
    }
    s.colorKey = m_device[kRsColorKeyEnable] != 0;
    // Any cull mode other than none, clockwise included, turns culling on.
    s.cullCcw = m_device[kRsCullMode] != kCullNone;
    const int colourOp = m_stage[0][kTssColorOp];
    // Selecting the diffuse argument or disabling the colour op draws untextured even while a
    // surface is bound.
    s.texture = colourOp == kOpSelectArg2 || colourOp == kOpDisable ? nullptr : m_bound[0];
    const int address = m_stage[0][kTssAddress];
    s.address = address == kAddressMirror  ? AddressMode::Mirror
                : address == kAddressClamp ? AddressMode::Clamp
                                           : AddressMode::Wrap;
}

void D3DRenderer::DrawIndexed(PrimitiveType type, const TlVertex* v, size_t vc, const uint16_t* idx,
                              size_t ic) {
    if (!m_ready) return;
    SyncRaster();
    m_raster.DrawIndexed(type, v, vc, idx, ic);
}

// uv holds {u0, v0, u1, v1}, taken by the corners in the order (u0,v0), (u0,v1), (u1,v1), (u1,v0),
// and drawn as triangles 0-1-2 and 0-2-3.
void D3DRenderer::DrawQuad(const float c[4][3], const float uv[4], uint32_t colour) {
    TlVertex v[4];
    const float us[4] = {uv[0], uv[0], uv[2], uv[2]};
    const float vs[4] = {uv[1], uv[3], uv[3], uv[1]};
    for (int i = 0; i < 4; ++i)
        v[i] = TlVertex{c[i][0], c[i][1], c[i][2], 1.0f, colour, 0, us[i], vs[i]};
    static const uint16_t kIdx[6] = {0, 1, 2, 0, 2, 3};
    DrawIndexed(PrimitiveType::TriangleList, v, 4, kIdx, 6);
}

void D3DRenderer::DrawTexturedRect(float x, float y, float w, float h, float u, float v, float du,
                                   float dv, uint32_t colour) {
    if (!m_ready) return;
    SyncRaster();
    // When the rasterizer's direct rectangle path handles the draw, the triangle fan below is
    // skipped.
    if (m_raster.DrawRect(x, y, x + w, y + h, u, v, u + du, v + dv, colour)) return;
    const TlVertex q[4] = {
        {x, y, 0, 1, colour, 0, u, v},
        {x + w, y, 0, 1, colour, 0, u + du, v},
        {x + w, y + h, 0, 1, colour, 0, u + du, v + dv},
        {x, y + h, 0, 1, colour, 0, u, v + dv},
    };
    static const uint16_t kIdx[4] = {0, 1, 2, 3};
    DrawIndexed(PrimitiveType::TriangleFan, q, 4, kIdx, 4);
}

void D3DRenderer::FillRect(int x, int y, int w, int h, uint32_t colour) {
    // Unbinds stage 0 before the ready check, so the texture is dropped even when nothing is
    // drawn.
    SetTexture(nullptr, 0);
    if (!m_ready) return;
    SyncRaster();
    // Two triangles over an integer rectangle cover exactly its pixels.
    m_raster.FillRect(x, y, w, h, colour);
}

void D3DRenderer::OutlineRect(int x, int y, int w, int h, uint32_t colour) {
    SetTexture(nullptr, 0);
    const float X = float(x), Y = float(y), R = float(x + w), B = float(y + h);
    const TlVertex v[4] = {{X, Y, 0, 1, colour, 0, 0, 0},
                           {R, Y, 0, 1, colour, 0, 0, 0},
                           {R, B, 0, 1, colour, 0, 0, 0},
                           {X, B, 0, 1, colour, 0, 0, 0}};
    // Returning to vertex 0 closes the outline.
    static const uint16_t kIdx[5] = {0, 1, 2, 3, 0};
    DrawIndexed(PrimitiveType::LineStrip, v, 4, kIdx, 5);
}

void D3DRenderer::DrawLine(float x, float y, float dx, float dy, uint32_t colour) {
    SetTexture(nullptr, 0);
    const TlVertex v[2] = {{x, y, 0, 1, colour, 0, 0, 0}, {x + dx, y + dy, 0, 1, colour, 0, 0, 0}};
    static const uint16_t kIdx[2] = {0, 1};
    DrawIndexed(PrimitiveType::LineList, v, 2, kIdx, 2);
}

// Binds the font to stage 0, then draws each byte from its cell: column c & 15, row c >> 4. For
// 'A' (0x41) with the 6 x 8 font that gives u = 1/16 and v = 4/16. Spaces, and every byte when the
// font has no surface, only advance x.
void D3DRenderer::DrawText(const TextureRecord& font, float x, float y, uint32_t colour,
                           const char* text) {
    if (!text) return;
    SetTexture(font.Get(), 0);
    const float a = float(font.advance), h = float(font.glyphHeight);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned c = *p;
        if (c != 0x20 && font.Get())
            DrawTexturedRect(x, y, a, h, (c & 15) * font.uStep, (c >> 4) * font.vStep, font.uStep,
                             font.vStep, colour);
        x += a;
    }
}

// Built on first call and not ready until Init succeeds.
D3DRenderer& Renderer() {
    static D3DRenderer renderer;
    return renderer;
}

}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "display/text_console.h"

#include "display/display_state.h"
#include "display/renderer.h"

namespace vorn {

void TextConsole::Create(const TextureRecord* font, int x, int y, int columns, int rows, int cw,
                         int ch) {
    Free();
    if (columns <= 0 || rows <= 0 || columns * rows > 16384) return;
    m_font = font;
    if (font && font->uStep > 0) {
        m_uStep = font->uStep;
        m_vStep = font->vStep;
    }
    m_columns = columns;
    m_rows = rows;
    m_x = x;
    m_y = y;
    m_width = columns * cw;
    m_height = rows * ch;
    m_cursorColumn = m_cursorRow = 0;
    m_vertices.resize(size_t(columns) * rows * 4);
    m_indices.resize(size_t(columns) * rows * 6);
    m_glyphs.assign(size_t(columns) * rows, -1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const int k = c + r * columns;
            const float x0 = float(x + c * cw), x1 = float(x + (c + 1) * cw);
            const float y0 = float(y + r * ch), y1 = float(y + (r + 1) * ch);
            TlVertex* v = &m_vertices[size_t(k) * 4];
            v[0] = {x0, y0, 0.1f, 1, 0, 0, 0, 0};
            v[1] = {x1, y0, 0.1f, 1, 0, 0, 0, 0};
            v[2] = {x1, y1, 0.1f, 1, 0, 0, 0, 0};
            v[3] = {x0, y1, 0.1f, 1, 0, 0, 0, 0};
            uint16_t* i = &m_indices[size_t(k) * 6];
            const uint16_t b = uint16_t(4 * k);
            i[0] = b;
            i[1] = b + 1;
            i[2] = b + 2;
            i[3] = b;
            i[4] = b + 2;
            i[5] = b + 3;
        }
}

void TextConsole::Free() {
    m_vertices.clear();
    m_indices.clear();
    m_glyphs.clear();
    m_columns = m_rows = 0;
}

void TextConsole::SetCell(int column, int row, unsigned c, uint32_t colour) {
    const int k = column + row * m_columns;
    TlVertex* v = &m_vertices[size_t(k) * 4];
    const float u0 = (c & 15) * m_uStep, u1 = ((c & 15) + 1) * m_uStep;
    const float v0 = (c >> 4) * m_vStep, v1 = ((c >> 4) + 1) * m_vStep;
    const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
    for (int i = 0; i < 4; ++i) {
        v[i].u = us[i];
        v[i].v = vs[i];
        v[i].diffuse = colour;
    }
    m_glyphs[k] = int16_t(c);
}

void TextConsole::NewLine(int& column, int& row) {
    column = 0;
    ++row;
    if (row >= m_rows) {
        Scroll(1);
        row = m_rows - 1;
    }
}

void TextConsole::Print(std::string_view text, uint32_t colour, int column, int row) {
    if (m_vertices.empty()) return;
    if (column < 0) column = m_cursorColumn;
    if (row < 0) row = m_cursorRow;
    if (column >= m_columns) column = m_columns - 1;
    if (row >= m_rows) row = m_rows - 1;
    uint32_t current = colour;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0x0A) {
            NewLine(column, row);
        } else if (c == 0x01) {
            if (i + 3 >= text.size()) break;  // a text that ends inside the escape ends there
            current = uint32_t(static_cast<unsigned char>(text[i + 1])) << 16 |
                      uint32_t(static_cast<unsigned char>(text[i + 2])) << 8 |
                      static_cast<unsigned char>(text[i + 3]);
            i += 3;
        } else if (c == 0x02) {
            current = colour;
        } else {
            SetCell(column, row, c, current);
            if (++column >= m_columns) NewLine(column, row);
        }
    }
    m_cursorColumn = column;
    m_cursorRow = row;
}

void TextConsole::Scroll(int n) {
    if (n <= 0 || m_vertices.empty()) return;
    n = std::min(n, m_rows);
    const size_t perRow = size_t(m_columns) * 4;
    for (int j = 0; j < m_rows - n; ++j)
        for (size_t i = 0; i < perRow; ++i) {
            TlVertex& d = m_vertices[j * perRow + i];
            const TlVertex& s = m_vertices[(j + n) * perRow + i];
            d.u = s.u;
            d.v = s.v;
            d.diffuse = s.diffuse;
        }
    for (int j = 0; j < m_rows - n; ++j)
        for (int c = 0; c < m_columns; ++c)
            m_glyphs[j * m_columns + c] = m_glyphs[(j + n) * m_columns + c];
    for (int j = m_rows - n; j < m_rows; ++j) {
        for (size_t i = 0; i < perRow; ++i) {
            m_vertices[j * perRow + i].u = 0;
            m_vertices[j * perRow + i].v = 0;
        }
        for (int c = 0; c < m_columns; ++c) m_glyphs[j * m_columns + c] = -1;
    }
}

uint32_t TextConsole::CellColour(int column, int row) const {
    if (column < 0 || row < 0 || column >= m_columns || row >= m_rows) return 0;
    return m_vertices[size_t(column + row * m_columns) * 4].diffuse;
}

int TextConsole::CellGlyph(int column, int row) const {
    if (column < 0 || row < 0 || column >= m_columns || row >= m_rows) return -1;
    return m_glyphs[column + row * m_columns];
}

TextConsole& Console() {
    static TextConsole console;
    return console;
}

std::atomic<int>& ConsoleShowFrames() {
    static std::atomic<int> frames{0};
    return frames;
}

void ConsolePrint(std::string_view text, uint32_t colour) {
    TextConsole& c = Console();
    {
        std::lock_guard<std::mutex> lock(c.Lock());
        if (!c.HasCells()) c.Create(nullptr, 512, 648, 50, 15, 6, 8);
        c.Print(text, colour);
    }
    if (ConsoleShowFrames().load() >= 0) ConsoleShowFrames().store(512);
}

void ShowConsole() { ConsoleShowFrames().store(512); }

void DrawConsole(D3DRenderer& r, TextConsole& c) {
    std::lock_guard<std::mutex> lock(c.Lock());
    if (!c.HasCells()) return;
    r.OutlineRect(c.m_x - 1, c.m_y - 1, c.m_width + 2, c.m_height + 2, 0xC00000);
    r.BlendAlpha();
    r.FillRect(c.m_x, c.m_y, c.m_width, c.m_height, 0x80000000);
    r.BindTextureRecord(c.m_font, 0);
    r.SetRenderStateCached(kRsColorKeyEnable, 1);
    r.BlendOpaque();
    r.DrawIndexed(PrimitiveType::TriangleList, c.m_vertices.data(), c.m_vertices.size(),
                  c.m_indices.data(), c.m_indices.size());
    r.SetRenderStateCached(kRsColorKeyEnable, 0);
}

}  // namespace vorn

// SPDX-License-Identifier: MIT
// The on-screen message log: a grid of glyph cells that any thread prints
// status lines to (ConsolePrint) and the display thread draws under the top
// bar for 512 frames after each print.
//
// One mutex guards the cells and the cursor: printers take it for the length
// of one print, the display thread while it draws the grid.
#pragma once

#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

#include "display/rasterizer.h"
#include "display/texture.h"

namespace vorn {

class D3DRenderer;

class TextConsole {
public:
    // Builds the cells: four vertices per cell at z 0.1, colour 0, texture (0, 0).
    void Create(const TextureRecord* font, int x, int y, int columns, int rows, int cellWidth,
                int cellHeight);
    // Bytes of `text`: 0x0A new line; 0x01 r g b sets the colour; 0x02 back to
    // `colour`; any other byte writes its glyph. Column or row -1: the cursor.
    void Print(std::string_view text, uint32_t colour, int column = -1, int row = -1);
    void Scroll(int lines);
    void Free();
    bool HasCells() const { return !m_vertices.empty(); }
    void SetFont(const TextureRecord* font) { m_font = font; }

    int Columns() const { return m_columns; }
    int Rows() const { return m_rows; }
    int CursorColumn() const { return m_cursorColumn; }
    int CursorRow() const { return m_cursorRow; }
    // The colour and glyph code shown in a cell (-1: empty), for tests.
    uint32_t CellColour(int column, int row) const;
    int CellGlyph(int column, int row) const;

    std::mutex& Lock() { return m_lock; }

private:
    friend void DrawConsole(D3DRenderer& r, TextConsole& console);
    void NewLine(int& column, int& row);
    void SetCell(int column, int row, unsigned code, uint32_t colour);

    std::mutex m_lock;
    const TextureRecord* m_font = nullptr;
    std::vector<TlVertex> m_vertices;
    std::vector<uint16_t> m_indices;
    std::vector<int16_t> m_glyphs;
    int m_columns = 0, m_rows = 0;
    int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    float m_uStep = 1.0f / 16, m_vStep = 1.0f / 16;
    int m_cursorColumn = 0, m_cursorRow = 0;
};

// The global message log and the frames it stays visible.
TextConsole& Console();
std::atomic<int>& ConsoleShowFrames();

// Prints on the log (from any thread) and shows it for 512 frames unless the
// count is negative. Before the display made the log, the cells are made with
// the log's standard geometry so that early lines are kept.
void ConsolePrint(std::string_view text, uint32_t colour);
void ShowConsole();

// Outline, half-transparent backing and the glyph cells (display thread).
void DrawConsole(D3DRenderer& r, TextConsole& console);

}  // namespace vorn

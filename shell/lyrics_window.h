// SPDX-License-Identifier: MIT
// The lyrics window: a translucent, always-on-top tool window with a caption
// ("<song title>  (Vorn Lyrics Window)"), a sizing frame, a close button and
// a scroll bar. Every 100 ms it takes new lyrics from the current play
// list's `Lyrics` (when their change count moved) and highlights the line
// the timing table gives for the play position. A click or the Up and Down
// keys mark the line that begins now; L writes the timing file beside the
// lyrics file ("<lyrics file>.pos"), right Ctrl + L empties the table.
//
// Keys: Esc closes; right Ctrl + PageUp / PageDown change the opacity by 8;
// PageUp / PageDown page; Shift + Up / Down scroll a line; Left / Right seek
// 5 s; Q closes the program; any other key goes to the key map. A middle
// click closes the window; dragging with the right button moves it.
//
// Its place, size and opacity live in the settings record (lyrics x, y,
// width, height, alpha and the open flag), written as they change.
//
// Threads: GUI thread only.
#pragma once

#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "shell/lyrics_view.h"

namespace vorn {

class App;
class Lyrics;
class PlayList;
struct SettingsRecord;

// What the window reaches outside itself. Unset functions do nothing.
struct LyricsWindowLinks {
    const Lyrics* lyrics = nullptr;  // the current play list's
    PlayList* list = nullptr;        // position (Control 1) and title
    std::function<void(int id)> command;
    std::function<void()> closeProgram;
    std::function<void(QKeyEvent*)> otherKey;
    std::function<void(QDropEvent*)> drop;
    std::function<void()> closed;
};

class LyricsWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "(Vorn Lyrics Window)";

    explicit LyricsWindow(LyricsWindowLinks links);
    ~LyricsWindow() override;

    // FollowLyrics: new lyrics when their change count moved, then the line
    // of the play position (the 100 ms timer runs it).
    void FollowLyrics();
    // MarkLyricsLine: line `line` begins at the current play position.
    void MarkLyricsLine(int line);
    // Writes the timing table to the lyrics file path + ".pos" (through a
    // temporary file). False without lyrics or when it cannot be written.
    bool SaveTiming();
    // The title "<song title>  (Vorn Lyrics Window)", scroll range, top.
    void RefreshTitle();
    // Place, size and opacity from a settings record.
    void ApplySettings(const SettingsRecord& s);

    const LyricsView& View() const { return m_view; }
    QScrollBar* ScrollBar() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void ScrollTo(int top);
    void SetAlpha(int alpha);
    uint32_t Position() const;
    bool RightCtrlHeld(const QKeyEvent* e) const;
    int TextWidth() const;

    LyricsWindowLinks m_links;
    LyricsView m_view;
    QScrollBar* m_scroll = nullptr;
    QTimer m_timer;
    int m_seenChanges = -1;
    bool m_rightCtrl = false;
    bool m_moving = false;
    QPoint m_moveAnchor;
};

// The program's one lyrics window (command 40017, the start-up when it was
// open at the last exit): linked to the current play list and to `app`.
void OpenLyricsWindow(App& app);
bool IsLyricsWindowOpen();
// Closes it; false when there is none.
bool CloseLyricsWindow();
LyricsWindow* TheLyricsWindow();

}  // namespace vorn

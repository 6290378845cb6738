// SPDX-License-Identifier: MIT
// The windowed selector: a small always-on-top tool window that paints the
// selector's rows with the shared row painter, shows a key help below the
// last row, scrolls, and turns keys and clicks into main-window commands, so
// every action still happens where the shell handles commands.
//
// Threads: the widget lives on the GUI thread. The selector notifies it from
// any thread through its SelectorView, which posts to the GUI thread and
// never waits.
#pragma once

#include <QWidget>
#include <atomic>
#include <string>

class QKeyEvent;
class QScrollBar;

namespace vorn {

class FileSelector;

class SelectorWindow final : public QWidget {
public:
    static constexpr int kRowHeight = 13;

    explicit SelectorWindow(FileSelector& selector, QWidget* parent = nullptr);
    ~SelectorWindow() override;

    // 1 show, 0 hide, -1 toggle; answers the new state.
    int Show(int show);
    bool IsShown() const { return m_shown; }
    // 0 refresh, 1 new folder text, kCursorMoved the cursor moved from
    // another window, cmd::kSelectorSearchText new search text (GUI thread).
    static constexpr int kCursorMoved = 2;
    void Notify(int code, const std::string& text);
    int Rows() const { return m_rows; }
    int ScrollPosition() const;
    // Keys the window does not handle go to the main window's key map.
    void SetKeyForward(void (*forward)(QKeyEvent* e)) { m_forward = forward; }
    // Esc first ends the shell's incremental search when one runs (the hook
    // answers true then); the shell owns that state.
    void SetSearchEnder(bool (*endSearch)()) { m_endSearch = endSearch; }
    // Told every time the window is shown or hidden, whoever did it: the
    // shell keeps the one selector-visible flag.
    void SetShownHook(void (*shown)(bool)) { m_shownHook = shown; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void Refresh();
    void UpdateCaption();
    void StoreRect();

    FileSelector& m_selector;
    QScrollBar* m_scroll = nullptr;
    int m_rows = 1;
    bool m_shown = false;
    bool m_refreshPending = false;
    std::string m_folder;
    std::string m_search;
    void (*m_forward)(QKeyEvent*) = nullptr;
    bool (*m_endSearch)() = nullptr;
    void (*m_shownHook)(bool) = nullptr;
};

// Creates the window for the process-wide selector (GUI thread, after the
// application object exists) and binds the selector's window links to it.
SelectorWindow* InstallSelectorWindow();
// Unbinds and destroys it.
void RemoveSelectorWindow();

}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "shell/mini_window.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTreeView>
#include <QVBoxLayout>

#include "engine/command_ids.h"
#include "engine/io/debug_log.h"
#include "engine/settings.h"
#include "platform/program_folder.h"
#include "shell/app.h"
#include "shell/command_bus.h"
#include "shell/command_table.h"
#include "shell/main_window.h"
#include "shell/open_dialog_filter.h"
#include "shell/selector_port.h"
#include "shell/settings_dialogs.h"

namespace vorn {
namespace {

constexpr int kDoubleClickMs = 250;

// Takes the size of the primary screen, or 1024x768 when no primary screen is available, so the
// placement and drag code always has a size to clamp against.
QSize ScreenSize() {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->size() : QSize(1024, 768);
}

// Keeps at most 48 UTF-16 units of the text. Callers put the "NN:" or "NN> " prefix in first, so
// the prefix counts toward the 48.
QString Cut48(const std::string& text) { return QString::fromStdString(text).left(48); }

// These fill the URL dialog's drop-down. The edit line is cleared after they are added, so they
// show only when the list is opened.
const char* kSampleStreams[] = {
    "http://127.0.0.1:8000/",
    "http://localhost:8000/stream",
    "http://localhost:8080/live.mp3",
    "http://localhost:8000/radio",
};

}  // namespace

// The logic posts commands through PostCommand and toggles the selector through ShowSelector with
// -1. Both lambdas capture the app by reference, so the app must outlive this window.
MiniWindow::MiniWindow(App& app)
    : m_app(app),
      m_logic(
          app.List(), RealEngine(), [](int id, intptr_t p) { vorn::PostCommand(id, p); },
          [&app] { ShowSelector(app.Context(), -1); }) {
    setWindowTitle("vornsub");
    // The window has no frame. It is moved only by MiniLogic's window drag, which mouseMoveEvent
    // carries out.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(MiniFrame::kWidth, MiniFrame::kHeight);
    setAcceptDrops(true);
    // With tracking on, moves arrive with no button held. mouseMoveEvent can then switch to the
    // slider cursor and repaint the hover view.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);

    QSize screen = ScreenSize();
    // The default is the lower right corner. On 1920x1080 it gives x = 1656 and y = 1028.
    int x = screen.width() - 264, y = screen.height() - 52;
    const SettingsRecord& s = Settings();
    // A saved position is used only inside [0, width-256) and [0, height-20). On 1920x1080 a saved
    // miniX of 1700 is refused, and x stays 1656.
    if (s.miniX >= 0 && s.miniX < screen.width() - 256) x = s.miniX;
    if (s.miniY >= 0 && s.miniY < screen.height() - 20) y = s.miniY;
    move(x, y);

    std::string skinPath = FindAsset("parts/subwin.bmp");
    // An empty path skips the loader. The skin is copied and m_hasSkin is set only when the loader
    // returns a value.
    if (auto skin = skinPath.empty() ? std::nullopt : LoadSubwinSkin(skinPath)) {
        m_skin = *skin;
        m_hasSkin = true;
    } else {
        // A missing or damaged skin leaves the window black.
        GlobalLog().Write("mini window: parts/subwin.bmp missing or damaged\n");
    }
    // paintEvent blits this buffer. It is filled black so the window is black until the first
    // PaintFrame.
    m_image = QImage(MiniFrame::kWidth, MiniFrame::kHeight, QImage::Format_RGB32);
    m_image.fill(Qt::black);
    connect(&m_timer, &QTimer::timeout, this, &MiniWindow::OnTimer);
    // The interval matches the 50 ms tick that MiniLogic counts its 300 ms duties and message
    // ticks in.
    m_timer.start(50);
}

MiniWindow::~MiniWindow() = default;

void MiniWindow::OnTimer() {
    // Tick is told whether the window is visible, so a hidden window neither scrolls nor paints. A
    // repaint happens only when Tick asks for one.
    if (m_logic.Tick(isVisible())) PaintFrame();
}

// Draws the text white on black at 14 px into a bitmap of TitleBitmapWidth(textWidth) columns. It
// stores the RGB pixels in m_title, along with the measured width that PaintFrame uses for the
// scroll rule.
void MiniWindow::RenderTitle(const std::string& text) {
    QFont font("IPAGothic");
    font.setPixelSize(14);
    font.setStyleStrategy(QFont::PreferAntialias);
    QFontMetrics metrics(font);
    QString qtext = QString::fromStdString(text);
    int textWidth = metrics.horizontalAdvance(qtext);
    // A non-empty text measured as zero or negative width is given 256, so it still gets a bitmap
    // wide enough to show something.
    if (textWidth <= 0 && !qtext.isEmpty()) textWidth = 256;
    int w = TitleBitmapWidth(textWidth);
    QImage image(w, TitleBitmap::kHeight, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter p(&image);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, w, TitleBitmap::kHeight), Qt::AlignLeft | Qt::AlignVCenter, qtext);
    }
    m_title.width = w;
    m_title.textWidth = textWidth;
    m_title.pixels.resize(static_cast<size_t>(w) * TitleBitmap::kHeight);
    for (int y = 0; y < TitleBitmap::kHeight; ++y) {
        // Format_RGB32 keeps each pixel as 0xffRRGGBB. The mask drops the 0xff byte, so m_title
        // holds plain RGB values.
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            m_title.pixels[static_cast<size_t>(y) * w + x] = row[x] & 0xFFFFFF;
    }
    // Every new title starts from -64, the same offset MiniLogic starts with.
    m_logic.Scroll() = -64;
}

void MiniWindow::PaintFrame() {
    bool inside;
    int px, py;
    // A test can set a fixed pointer with m_testPointer. Otherwise the real cursor is mapped into
    // window coordinates.
    if (m_testPointer) {
        inside = m_testInside, px = m_px, py = m_py;
    } else {
        QPoint local = mapFromGlobal(QCursor::pos());
        inside = rect().contains(local);
        px = local.x(), py = local.y();
    }
    // This is called on every paint, before composing, so the blur countdown runs in paints and
    // the view below reads its current value.
    m_logic.NotePaintHover(inside);
    PlayList& list = m_app.List();
    EnginePort& engine = RealEngine();
    if (inside) {
        MiniHoverView v;
        v.volume = engine.Volume(), v.inputGain = engine.InputGain(), v.speed = engine.Speed(),
        v.pitch = engine.Pitch();
        v.repeatMode = list.RepeatMode(), v.playOrder = list.PlayOrder();
        int sw = list.SwitchMode();
        // Switch modes of 0x100 and above are drawn with the sprite of the low value: 0x101 draws
        // sprite 1. The tooltips get the raw value.
        v.switchSprite = sw >= 0x100 ? sw - 0x100 : sw;
        v.playing = engine.PlayState() == PlayState::kPlaying;
        MiniToolTips(px, py, Flags().selectorVisible, v.repeatMode, v.playOrder, sw, &v.tip1,
                     &v.tip2);
        ComposeHoverView(m_frame, m_skin, v);
    } else {
        std::string text;
        // The title bitmap is rebuilt only in the normal view. A title or message that arrives
        // while the pointer is inside waits until the pointer leaves.
        if (m_logic.TakeTextToRender(&text)) RenderTitle(text);
        // A title narrower than 205 px never scrolls past 0. Scroll starts at -64, rises, and is
        // held at 0 once it turns positive.
        if (m_title.textWidth < 205 && m_logic.Scroll() > 0) m_logic.Scroll() = 0;
        auto info = list.CurrentInfo();
        // A song counts only when the info exists and its size field equals kSoundInfoSize.
        // Otherwise the position and length shown are 0.
        bool hasSong = info && info->size == kSoundInfoSize;
        int64_t position = hasSong ? list.Control(kGetPosition, 0, 0) : 0;
        MiniNormalView v;
        v.time = MiniTimeText(position, engine.PlayState(), m_logic.Blink());
        v.status = MiniStatusText(list.TransitionState(), list.IsBusy(), hasSong,
                                  hasSong ? info->lengthMs : 0, position, &v.statusColour);
        // While casting, the glyph shows the listener count with status 0. When not casting it
        // gets -1 listeners and the list's status glyph.
        const bool casting = engine.CastingState() != 0;
        v.glyph = MiniStreamGlyph(casting, casting ? engine.CastListeners() : -1,
                                  casting ? 0 : list.Control(kStatusGlyph, 0, 0), &v.glyphColour);
        v.muted = engine.IsMuted();
        v.blur = m_logic.Blur();
        v.scroll = m_logic.Scroll();
        v.title = &m_title;
        ComposeNormalView(m_frame, m_skin, v);
    }
    for (int y = 0; y < MiniFrame::kHeight; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(m_image.scanLine(y));
        // The frame's RGB values are made opaque before being copied into the blit buffer.
        for (int x = 0; x < MiniFrame::kWidth; ++x) row[x] = 0xFF000000u | m_frame.At(x, y);
    }
    // This only schedules paintEvent, which draws m_image as it now stands.
    update();
}

void MiniWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, m_image);
}

// Hands a right-button press, release or move to the gesture handler. It opens the popup or
// dispatches a recognised command, labelled with the gesture letters after the first. The return
// value tells the caller whether the gesture took the event.
bool MiniWindow::GestureEvent(int kind, QMouseEvent* e) {
    QPoint p = e->position().toPoint();
    auto a =
        m_app.Gesture().HandleMouse(static_cast<MouseGesture::Event>(kind), p.x(), p.y(), false);
    if (a.openTrayMenu) OpenPopupMenu();
    if (a.command)
        m_app.Dispatch(a.command, 0, {}, "gesture " + m_app.Gesture().Letters().substr(1));
    return a.taken;
}

void MiniWindow::mousePressEvent(QMouseEvent* e) {
    // Right presses go only to the gesture handler and middle presses toggle the selector. Only
    // the left button reaches MiniLogic.
    if (e->button() == Qt::RightButton) {
        GestureEvent(static_cast<int>(MouseGesture::Event::RightDown), e);
        return;
    }
    if (e->button() == Qt::MiddleButton) {
        Selector().ShowWindow(-1);
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    QPoint p = e->position().toPoint();
    auto a = m_logic.Press(p.x(), p.y(), QDateTime::currentMSecsSinceEpoch(), x(), y());
    // Grabbing keeps moves and the release coming while a slider or the window is dragged beyond
    // the window's edge.
    if (a.capture) grabMouse();
    PaintFrame();
}

void MiniWindow::mouseMoveEvent(QMouseEvent* e) {
    // The gesture handler sees each move first. A move it takes is not passed to the logic, so no
    // drag advances on it.
    if (GestureEvent(static_cast<int>(MouseGesture::Event::Move), e)) return;
    QPoint p = e->position().toPoint();
    QSize screen = ScreenSize();
    auto a = m_logic.Move(p.x(), p.y(), x(), y(), screen.width(), screen.height());
    if (a.moveWindow) {
        move(a.windowX, a.windowY);
        // The new position is written to the settings that the constructor reads, so the window
        // reopens where it was left.
        Settings().miniX = a.windowX;
        Settings().miniY = a.windowY;
    }
    setCursor(a.sliderCursor ? Qt::SizeHorCursor : Qt::ArrowCursor);
    PaintFrame();
}

void MiniWindow::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) {
        GestureEvent(static_cast<int>(MouseGesture::Event::RightUp), e);
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    QPoint p = e->position().toPoint();
    auto a = m_logic.Release(p.x(), p.y(), QDateTime::currentMSecsSinceEpoch());
    // The grab is released only when the logic asks, which pairs it with the capture taken at the
    // press.
    if (a.release) releaseMouse();
    PaintFrame();
}

void MiniWindow::keyPressEvent(QKeyEvent* e) {
    // Esc hides the mini window only where a tray icon can bring it back;
    // while the DSP editor is up it goes to the key map, which leaves the editor.
    if (e->key() == Qt::Key_Escape && Flags().dspEditMode.load() == 0) {
        if (QSystemTrayIcon::isSystemTrayAvailable()) hide();
        return;
    }
    // Keys other than the Esc case go to the shared window key handler. Only keys it leaves
    // unhandled reach QWidget's default.
    if (!HandleWindowKey(m_app, e)) QWidget::keyPressEvent(e);
}

void MiniWindow::dragEnterEvent(QDragEnterEvent* e) { AcceptDrag(e); }
void MiniWindow::dropEvent(QDropEvent* e) { HandleDrop(m_app, e); }

void MiniWindow::closeEvent(QCloseEvent* e) {
    // Closing the mini window closes the program.
    e->ignore();
    // The Closing check keeps a close that comes during shutdown from asking to close a second
    // time.
    if (!m_app.Closing()) m_app.RequestClose("the mini window was closed");
}

// `ticks` counts 50 ms timer ticks. The frame is painted now rather than at the next tick that
// asks for it.
void MiniWindow::ShowTimedMessage(const std::string& text, int ticks) {
    m_logic.ShowMessage(text, ticks);
    PaintFrame();
}

// Returns true for each command it handles here and false for any other id. The param is not used.
bool MiniWindow::HandleCommand(int id, intptr_t param, const std::string& text) {
    (void)param;
    switch (id) {
        case cmd::kStreamTitleDialog: {
            // The dialog starts with the current title. kSetCastTitle is posted only when the
            // dialog is accepted.
            StreamTitleDialog dialog(m_logic.CurrentTitle(), this);
            if (dialog.exec() == QDialog::Accepted)
                vorn::PostTextCommand(cmd::kSetCastTitle, dialog.Title());
            return true;
        }
        case cmd::kMiniMessage:
            // Without a tick count the message holds the title line until the song's title
            // changes.
            m_logic.ShowMessage(text);
            return true;
        case cmd::kOpenEnqueue:
            OpenFilesDialog(false);
            return true;
        case cmd::kOpenPlay:
            OpenFilesDialog(true);
            return true;
        case cmd::kUrlDialog:
            raise();
            activateWindow();
            UrlDialog();
            return true;
        case cmd::kAbout:
            // When the About dialog returns kDemoStream, that command is dispatched.
            if (RunAboutDialog(this, [this](const std::string& url) { m_app.OpenUrl(url); }) ==
                cmd::kDemoStream)
                m_app.Dispatch(cmd::kDemoStream, 0, {}, "the About dialog");
            return true;
        case cmd::kSaveList:
            SavePlaylistDialog();
            return true;
        default:
            return false;
    }
}

void MiniWindow::OpenFilesDialog(bool play) {
    QStringList filters;
    // The name filters come from the registered sound formats, so a new format appears in the
    // dialog by itself.
    for (const std::string& f : OpenDialogFilterTexts(SoundFormatRegistry()))
        filters << QString::fromStdString(f);
    // Qt's own dialog, so its columns can be widened to show long names.
    QFileDialog dialog(this, play ? "Open & Play" : "Enqueue");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(filters);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(900, 560);
    // The non-native dialog's detail view is a QTreeView. Its name column is widened to 460 px and
    // left resizable.
    if (auto* view = dialog.findChild<QTreeView*>()) {
        view->header()->setSectionResizeMode(0, QHeaderView::Interactive);
        view->header()->resizeSection(0, 460);
    }
    QStringList files;
    if (dialog.exec() == QDialog::Accepted) files = dialog.selectedFiles();
    // A cancel or an empty selection returns before the list is cleared, so the play list stays as
    // it was.
    if (files.isEmpty()) return;
    if (play) m_app.List().Clear();
    int last = -1;
    // An archive's songs come from the selector's worker: the first plays
    // when it arrives.
    for (const QString& f : files)
        last = Selector().AddPath(f.toStdString(),
                                  play && f == files.back() ? NewPlayRequest() : nullptr);
    // `last` is the index AddPath returned for the final file. A negative index means nothing is
    // played directly.
    if (play && last >= 0) m_app.List().PlayIndex(last);
}

void MiniWindow::SavePlaylistDialog() {
    QString path = QFileDialog::getSaveFileName(this, "Save Playlist", QString(),
                                                "M3u File (*.m3u);;All Media (*)");
    if (path.isEmpty()) return;
    // The extension is added only when the path has no dot: "list" becomes "list.m3u", and
    // "list.txt" is kept as it is.
    if (!path.contains('.')) path += ".m3u";
    m_app.List().Save(path.toStdString());
}

void MiniWindow::UrlDialog() {
    QDialog dialog(this, Qt::Dialog | Qt::WindowStaysOnTopHint);
    dialog.setWindowTitle("Enter URL (http only)");
    auto* combo = new QComboBox(&dialog);
    combo->setEditable(true);
    combo->setMinimumWidth(480);
    for (const char* s : kSampleStreams) combo->addItem(s);
    combo->setCurrentText(QString());
    QString clip =
        QGuiApplication::clipboard() ? QGuiApplication::clipboard()->text().left(511) : QString();
    if (clip.startsWith("http://")) combo->setCurrentText(clip);
    auto* play = new QPushButton("Play", &dialog);
    auto* enqueue = new QPushButton("Euqueue", &dialog);
    auto* cancel = new QPushButton("Cancel", &dialog);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(play);
    buttons->addWidget(enqueue);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(combo);
    layout->addLayout(buttons);
    QSize screen = ScreenSize();
    QPoint c = QCursor::pos();
    // The dialog opens up and left of the cursor, clamped so its corner stays within [0, w-560] by
    // [0, h-112]. A cursor at (30, 10) gives (0, 0).
    dialog.move(std::clamp(c.x() - 64, 0, std::max(screen.width() - 560, 0)),
                std::clamp(c.y() - 16, 0, std::max(screen.height() - 112, 0)));
    int choice = 0;
    // 1 means play and 3 means enqueue. Cancel and a window close leave 0, which returns at the
    // exec check.
    connect(play, &QPushButton::clicked, &dialog, [&] { choice = 1, dialog.accept(); });
    connect(enqueue, &QPushButton::clicked, &dialog, [&] { choice = 3, dialog.accept(); });
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    combo->setFocus();
    if (dialog.exec() != QDialog::Accepted || choice == 0) return;
    std::string url = combo->currentText().left(259).toStdString();
    if (url.empty()) return;
    if (url.rfind("http://", 0) != 0) url = "http://" + url;
    int index = Selector().AddPath(url, choice == 1 ? NewPlayRequest() : nullptr);
    // Only Play posts kPlayIndex, and only for a non-negative index. Enqueue just adds the entry.
    if (choice == 1 && index >= 0) vorn::PostCommand(cmd::kPlayIndex, index);
}

// The menu is rebuilt on each opening from the list, engine, bookmarks and selector state. It is
// run modally at the cursor.
void MiniWindow::OpenPopupMenu() {
    raise();
    activateWindow();
    QMenu menu(this);
    PlayList& list = m_app.List();
    EnginePort& engine = RealEngine();
    // An item is checkable only when it is checked now, so items that are off show no check box.
    // Each item dispatches its id, with "the menu" as the source.
    auto item = [&](QMenu* m, int id, const QString& text, bool checked = false) {
        QAction* a = m->addAction(text);
        a->setCheckable(checked);
        a->setChecked(checked);
        connect(a, &QAction::triggered, this,
                [this, id] { m_app.Dispatch(id, 0, {}, "the menu"); });
        return a;
    };
    const PlayState state = engine.PlayState();
    item(&menu, cmd::kMiniToggle, "&Mini Window", isVisible());
    item(&menu, cmd::kFullScreen, KeyedMenuText(cmd::kFullScreen));
    // Bookmarks: the first 32, each its title or file name.
    QMenu* bookmarks = menu.addMenu("B&ookmark");
    PlayList& marks = m_app.Bookmarks();
    bookmarks->setEnabled(marks.Count() > 0);
    for (int i = 0; i < std::min(marks.Count(), 32); ++i) {
        std::string title, path;
        marks.EntryTitle(i, title);
        marks.EntryPath(i, path);
        // With no '/' the npos + 1 wraps to 0, so the whole path is used, cut to 50 characters.
        if (title.empty()) title = path.substr(path.find_last_of('/') + 1).substr(0, 50);
        item(bookmarks, cmd::kBookmarkFirst + i,
             Cut48(QString::asprintf("%02d:", i).toStdString() + title));
    }
    item(&menu, cmd::kFadeAndExit, "Exi&t");
    menu.addSeparator();
    item(&menu, cmd::kOpenPlay, "&Open&&Play");
    item(&menu, cmd::kOpenEnqueue, "&Enqueue ");
    item(&menu, cmd::kUrlDialog, "Enter U&RL");
    QMenu* playlist = menu.addMenu("Playlist");
    item(playlist, cmd::kRemoveAll, "Clear Play&list");
    item(playlist, cmd::kSaveList, "Save Playlist");
    menu.addSeparator();
    item(&menu, cmd::kPrev, KeyedMenuText(cmd::kPrev));
    item(&menu, cmd::kPlay, KeyedMenuText(cmd::kPlay), state == PlayState::kPlaying);
    item(&menu, cmd::kPause, KeyedMenuText(cmd::kPause), state == PlayState::kPaused);
    item(&menu, cmd::kNext, KeyedMenuText(cmd::kNext));
    menu.addSeparator();
    QMenu* control = menu.addMenu("Cont&rol");
    // Only the low byte of the switch mode picks the check, so 0x101 checks Cross Fade.
    int order = list.PlayOrder(), repeat = list.RepeatMode(), sw = list.SwitchMode() & 0xFF;
    item(control, cmd::kSequence, "Se&quence", order == 0);
    item(control, cmd::kShuffle, "&Shuffle", order == 1);
    item(control, cmd::kReverse, "&Reverse", order == 2);
    control->addSeparator();
    item(control, cmd::kRepeatToggle, "One Song Re&peat", repeat == 1);
    item(control, cmd::kOneSongToggle, "One Song &Only", repeat == 2);
    control->addSeparator();
    item(control, cmd::kCrossFadeToggle, "Cross &Fade Mode", sw == 1);
    item(control, cmd::kFadeOutToggle, "Fa&de Out Mode", sw == 2);
    control->addSeparator();
    item(control, cmd::kMute, "&Mute", engine.IsMuted());
    QMenu* effects = control->addMenu("&Effects");
    item(effects, cmd::kEffectDefault, "Pitch 100% , Tempo 100% (Default)");
    item(effects, cmd::kTempo50, "Pitch 100% , Tempo  50%");
    item(effects, cmd::kTempo200, "Pitch 100% , Tempo 200%");
    item(effects, cmd::kPitch50, "Pitch  50% , Tempo 100%");
    item(effects, cmd::kPitch200, "Pitch 200% , Tempo 100%");
    control->addSeparator();
    item(control, cmd::kCastToggle, KeyedMenuText(cmd::kCastToggle), engine.CastingState() != 0);
    item(control, cmd::kCaptureToggle, KeyedMenuText(cmd::kCaptureToggle), engine.IsCapturing());
    item(control, cmd::kRecordToggle, KeyedMenuText(cmd::kRecordToggle), engine.IsRecording());
    control->addSeparator();
    item(control, cmd::kStreamTitleDialog, "Set SHOUTcast &Title");
    item(&menu, cmd::kLyricsWindow, KeyedMenuText(cmd::kLyricsWindow), m_app.LyricsWindowOpen());
    item(&menu, cmd::kSettingsSheet, "&Preferences...");
    item(&menu, cmd::kAbout, "&About...");

    // History and list lines; columns of the Windows menu become submenus here.
    QMenu* history = menu.addMenu("==== History");
    // Up to 32 history lines are listed. Empty lines are skipped, and each kept line keeps the id
    // kHistoryMenuFirst + i.
    for (int i = 0; i < 32; ++i) {
        std::string line = Selector().HistoryLine(i, 15);
        if (line.empty()) continue;
        item(history, cmd::kHistoryMenuFirst + i,
             Cut48(QString::asprintf("%02d> ", i).toStdString() + line));
    }
    // A submenu with no lines is disabled rather than left out.
    history->setEnabled(!history->isEmpty());
    QString listTitle =
        list.Count() >= 2 ? QString::asprintf("==== PLAYLIST(%d)", list.Count()) : "==== SELECTOR";
    QMenu* lines = menu.addMenu(listTitle);
    for (int id = cmd::kListMenuFirst; id <= cmd::kListMenuLast; ++id) {
        std::string text;
        // Lines are asked for relative to kListMenuCentre. A magnitude of 32 or more gives the
        // number |v|-32, and a negative v checks the line. For example, v = -35 shows "03> " and
        // is checked.
        int v = Selector().MenuLine(id - cmd::kListMenuCentre, 16, text);
        if (text.empty()) continue;
        int number = std::abs(v) >= 32 ? std::abs(v) - 32 : id - cmd::kListMenuFirst;
        item(lines, id, Cut48(QString::asprintf("%02d> ", number).toStdString() + text), v < 0);
    }
    lines->setEnabled(!lines->isEmpty());
    // The menu is centred horizontally on the cursor, with its top edge at the cursor.
    menu.exec(QCursor::pos() - QPoint(menu.sizeHint().width() / 2, 0));
}

}  // namespace vorn

// SPDX-License-Identifier: MIT
#include "shell/settings_sheet.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "broadcast/casting_control.h"
#include "display/text_canvas.h"
#include "engine/io/debug_log.h"
#include "engine/settings.h"
#include "platform/text.h"
#include "shell/engine_ports.h"
#include "shell/settings_pages.h"

namespace vorn {
namespace {

QPointer<SettingsSheet> s_open;

// The cast flags of the streaming page, control id and bit.
struct CastFlagBox {
    int id;
    uint32_t flag;
    const char* text;
    bool hidden;
};
constexpr CastFlagBox kCastFlagBoxes[] = {
    {1010, kCastEnable, "Enable SHOUTcast broadcasting (press F9 for start)", false},
    {1016, kCastAtBoot, "broadcasting from boot", false},
    {1019, kCastSendMeta, "Send Meta data", false},
    {1015, kCastClientPriority, "vorn client have Priority", true},
    {1018, kCastRedirect, "Enable Redirect server", true},
    {1022, kCastLogging, "Logging", false},
    {1043, kCastToIcecast, "Cast to IcyCast Server", false},
    {1055, kCastWebSupport, "web support(status.html)", false},
    {1059, kCastHighPriority, "cast with High Priority", false},
};

// The font page: the edit and its "..." button, in the order of the record's names.
struct FontRow {
    int edit, button;
    const char* label;
};
constexpr FontRow kFontRows[] = {
    {1064, 1068, "タイトル(JPN,小窓)"},
    {1071, 1077, "タイトル(ENG,小窓)"},
    {1065, 1078, "タイトル(JPN,全画面)"},
    {1075, 1079, "タイトル(ENG,全画面)"},
    {1066, 1080, "ファイルセレクタ(JPN)"},
    {1076, 1081, "ファイルセレクタ(ENG)"},
    {1067, 1082, "パス"},
};

QString Name(int page, int id) { return QString("p%1_%2").arg(page).arg(id); }

QCheckBox* Check(QWidget* parent, int page, int id, const char* text, bool on) {
    auto* c = new QCheckBox(QString::fromUtf8(text), parent);
    c->setObjectName(Name(page, id));
    c->setChecked(on);
    return c;
}

QLineEdit* Edit(QWidget* parent, int page, int id, const std::string& text, int maxBytes) {
    auto* e = new QLineEdit(QString::fromStdString(text), parent);
    e->setObjectName(Name(page, id));
    e->setMaxLength(maxBytes);
    return e;
}

QLineEdit* NumberEdit(QWidget* parent, int page, int id, int value) {
    return Edit(parent, page, id, std::to_string(value), 31);
}

QPushButton* Button(QWidget* parent, int page, int id, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(Name(page, id));
    b->setAutoDefault(false);
    return b;
}

std::string Field(const char* field, size_t size) { return FieldText(field, size); }

template <size_t N>
void Store(char (&field)[N], const QLineEdit* e) {
    CopyToField(field, N, e->text().toStdString());
}

std::string Text(const QLineEdit* e) { return e->text().toStdString(); }

// Whether the renderer finds an installed font for the face (it maps a few
// legacy face names, such as "MS UI Gothic", to installed fonts first).
bool FontExists(const QString& face) {
    const QString family = QString::fromStdString(MapFontFace(face.toStdString()));
    for (const QString& f : QFontDatabase::families())
        if (f.compare(family, Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

SettingsSheet::SettingsSheet(std::function<void()> afterClose, QWidget* parent)
    : QDialog(parent), m_afterClose(std::move(afterClose)) {
    setWindowTitle(QString::fromUtf8("設定"));
    const SettingsRecord& r = Settings();
    m_castEncoder = {r.castRate, r.castBitrate, r.castQuality};
    m_recordEncoder = {r.recordRate, r.recordBitrate, r.recordQuality};
    m_icecast = {Field(r.icecastHost, sizeof r.icecastHost),
                 Field(r.icecastPassword, sizeof r.icecastPassword),
                 Field(r.icecastMount, sizeof r.icecastMount), r.icecastPort};
    for (int i = 0; i < 7; ++i) m_fontsAtOpen[i] = Field(r.fontNames[i], sizeof r.fontNames[i]);

    m_tabs = new QTabWidget(this);
    m_tabs->setUsesScrollButtons(false);  // all five pages in view
    m_tabs->addTab(BuildGeneralPage(r), "General");
    m_tabs->addTab(BuildCastPage(r), "SHOUTcast streaming(1)");
    m_tabs->addTab(BuildStationPage(r), "streaming(2)");
    m_tabs->addTab(BuildRecordPage(r), "Capture / Record");
    m_tabs->addTab(BuildFontPage(r), QString::fromUtf8("フォント"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("ok");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("cancel");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    connect(ok, &QPushButton::clicked, this, &SettingsSheet::accept);
    connect(cancel, &QPushButton::clicked, this, &SettingsSheet::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addLayout(buttons);
    connect(this, &QDialog::finished, this, [this] {
        if (m_afterClose) m_afterClose();
    });
}

SettingsSheet::~SettingsSheet() = default;

QWidget* SettingsSheet::BuildGeneralPage(const SettingsRecord& r) {
    auto* page = new QWidget(this);
    const int p = 106;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Check(page, p, 1002, "Load &default.m3u when starting", r.loadDefaultList));
    layout->addWidget(
        Check(page, p, 1003, "Enable mini window when full screen", r.miniInFullScreen));
    layout->addWidget(Check(page, p, 1006, "Use &Hot key", r.useHotKey));
    layout->addWidget(Check(page, p, 1021, "Use mouse &gesture", r.useGesture != 0));

    // Shows how the display starts; changed elsewhere (the command line, the full-screen key).
    auto* group = new QGroupBox("Full Screen Mode", page);
    auto* g = new QVBoxLayout(group);
    const int mode = r.fullScreen ? 1009 : r.fullScreenAtStartPage ? 1010 : 1011;
    for (auto [id, text] : {std::pair{1009, "Always change to 1024x768"},
                            {1010, "Always window"},
                            {1011, "Change to 1024x768 when other mode"}}) {
        auto* radio = new QRadioButton(text, group);
        radio->setObjectName(Name(p, id));
        radio->setChecked(id == mode);
        g->addWidget(radio);
    }
    group->setEnabled(false);
    layout->addWidget(group);

    auto* form = new QFormLayout;
    // Taken by the output when it starts (within 50..750 ms).
    form->addRow("Sound buffer", NumberEdit(page, p, 1031, r.soundBufferMs));
    form->addRow("", new QLabel("msec(default:250)", page));
    form->addRow(QString::fromUtf8("全画面時のスリープ時間 (msec)"),
                 NumberEdit(page, p, 1032, r.framePause));
    layout->addLayout(form);
    layout->addStretch();
    return page;
}

QWidget* SettingsSheet::BuildCastPage(const SettingsRecord& r) {
    auto* page = new QWidget(this);
    const int p = 107;
    auto* layout = new QVBoxLayout(page);
    for (const CastFlagBox& b : kCastFlagBoxes) {
        QCheckBox* c = Check(page, p, b.id, b.text, (r.castFlags & b.flag) != 0);
        if (b.hidden) {
            c->setEnabled(false);
            c->setVisible(false);
        }
        layout->addWidget(c);
    }
    layout->addWidget(Check(page, p, 1037, "Use GOGO-Coda(Very-Fast)", r.castEncoder == 1));

    auto* form = new QFormLayout;
    form->addRow("Max Connection", NumberEdit(page, p, 1017, r.maxListeners));
    form->addRow("Port", NumberEdit(page, p, 1020, r.serverPort));
    form->addRow("send interval (bytes)", NumberEdit(page, p, 1036, r.metaInterval));
    form->addRow("ID", Edit(page, p, 1054, Field(r.castId, sizeof r.castId), 31));
    QLineEdit* admin = Edit(page, p, 1057, Field(r.adminPassword, sizeof r.adminPassword), 31);
    admin->setEchoMode(QLineEdit::Password);
    form->addRow("admin pass", admin);
    QLineEdit* address = Edit(page, p, 1034, "", 300);
    address->setReadOnly(true);
    form->addRow("Casting Addr", address);
    // A name on the loader's path or a path; without it LAME encodes.
    QLineEdit* gogo = Edit(page, p, 1090, MoreSettings().gogoLibrary, 4095);
    gogo->setPlaceholderText(QString::fromStdString(ExtraSettings{}.gogoLibrary));
    form->addRow("GOGO library", gogo);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    QPushButton* encode = Button(page, p, 1025, "Set Encode Quality");
    QPushButton* icecast = Button(page, p, 1042, "Setting");
    QPushButton* copy = Button(page, p, 1035, "Copy");
    QPushButton* ip = Button(page, p, 1044, "Set IP");
    for (QPushButton* b : {encode, icecast, copy, ip}) buttons->addWidget(b);
    layout->addLayout(buttons);
    layout->addStretch();
    connect(encode, &QPushButton::clicked, this, &SettingsSheet::EditCastEncoder);
    connect(icecast, &QPushButton::clicked, this, &SettingsSheet::EditIcecast);
    connect(copy, &QPushButton::clicked, this, &SettingsSheet::CopyCastingAddress);
    connect(ip, &QPushButton::clicked, this, &SettingsSheet::SetOwnAddress);
    // The address follows the port and the ID as they are typed.
    for (int id : {1020, 1054})
        connect(Control<QLineEdit>(p, id), &QLineEdit::textChanged, this,
                &SettingsSheet::RefreshCastingAddress);
    RefreshCastingAddress();
    return page;
}

QWidget* SettingsSheet::BuildStationPage(const SettingsRecord& r) {
    auto* page = new QWidget(this);
    const int p = 108;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Check(page, p, 1020, "This is PUBLIC casting.", r.publicFlags != 0));
    auto* form = new QFormLayout;
    form->addRow("Title", Edit(page, p, 1018, Field(r.stationName, sizeof r.stationName), 127));
    form->addRow("URL", Edit(page, p, 1019, Field(r.stationUrl, sizeof r.stationUrl), 127));
    form->addRow("Genre", Edit(page, p, 1021, Field(r.genre, sizeof r.genre), 31));
    form->addRow("IRC", Edit(page, p, 1022, Field(r.irc, sizeof r.irc), 31));
    form->addRow("ICQ", Edit(page, p, 1023, Field(r.icq, sizeof r.icq), 31));
    form->addRow("NOTICE-1", Edit(page, p, 1024, Field(r.notice1, sizeof r.notice1), 127));
    form->addRow("NOTICE-2", Edit(page, p, 1025, Field(r.notice2, sizeof r.notice2), 127));
    layout->addLayout(form);
    layout->addStretch();
    return page;
}

QWidget* SettingsSheet::BuildRecordPage(const SettingsRecord& r) {
    auto* page = new QWidget(this);
    const int p = 119;
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    auto* capture = new QComboBox(page);
    capture->setObjectName(Name(p, 1024));
    for (const char* t : CaptureBufferTexts()) capture->addItem(t);
    capture->setCurrentIndex(CaptureBufferChoice(r.captureBufferMs));
    form->addRow("Sound Capture Buffer", capture);
    layout->addLayout(form);

    auto* group = new QGroupBox("Record format", page);
    auto* g = new QHBoxLayout(group);
    auto* wave = new QRadioButton("WAVE(RIFF)", group);
    wave->setObjectName(Name(p, 1029));
    auto* mp3 = new QRadioButton("mpeg audio layer3", group);
    mp3->setObjectName(Name(p, 1030));
    (r.recordFormat == 1 ? mp3 : wave)->setChecked(true);
    QPushButton* encode = Button(group, p, 1025, "Encode Setting");
    g->addWidget(wave);
    g->addWidget(mp3);
    g->addWidget(encode);
    layout->addWidget(group);
    connect(encode, &QPushButton::clicked, this, &SettingsSheet::EditRecordEncoder);

    auto* form2 = new QFormLayout;
    form2->addRow("CrossFade Time (ms)", NumberEdit(page, p, 1033, r.crossFadeMs));
    form2->addRow("PROXY(addr:port)",
                  Edit(page, p, 1060, Field(r.httpProxy, sizeof r.httpProxy), 255));
    auto* lyrics = new QHBoxLayout;
    QLineEdit* folder = Edit(page, p, 1061, Field(r.lyricsFolder, sizeof r.lyricsFolder), 255);
    QPushButton* browse = Button(page, p, 1063, "...");
    lyrics->addWidget(folder);
    lyrics->addWidget(browse);
    form2->addRow("Lyrics Path", lyrics);
    layout->addLayout(form2);
    layout->addStretch();
    connect(browse, &QPushButton::clicked, this, [this, folder] {
        std::string chosen;
        if (BrowseFolder(this, Text(folder), chosen))
            folder->setText(QString::fromStdString(chosen));
    });
    return page;
}

QWidget* SettingsSheet::BuildFontPage(const SettingsRecord&) {
    auto* page = new QWidget(this);
    const int p = 125;
    auto* grid = new QGridLayout(page);
    int row = 0;
    for (int i = 0; i < 7; ++i) {
        const FontRow& f = kFontRows[i];
        QLineEdit* edit = Edit(page, p, f.edit, m_fontsAtOpen[i], 31);
        QPushButton* choose = Button(page, p, f.button, "...");
        // A name no installed font has is kept as typed (the text falls back
        // to the default font), and the page says so beside it.
        auto* note = new QLabel(page);
        note->setObjectName(QString("p%1_%2_note").arg(p).arg(f.edit));
        note->setStyleSheet("color: #C03030");
        auto check = [edit, note] {
            const QString face = edit->text().trimmed();
            const bool missing = !face.isEmpty() && !FontExists(face);
            note->setText(missing ? "no installed font has this name" : QString());
            note->setVisible(missing);
        };
        check();
        connect(edit, &QLineEdit::textChanged, note, check);
        grid->addWidget(new QLabel(QString::fromUtf8(f.label), page), row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(choose, row, 2);
        grid->addWidget(note, row, 3);
        ++row;
        connect(choose, &QPushButton::clicked, this, [this, edit] {
            std::string face = Text(edit);
            if (ChooseFontName(this, face, 12)) edit->setText(QString::fromStdString(face));
        });
    }
    grid->setRowStretch(row, 1);
    return page;
}

std::string SettingsSheet::CastingAddressText() const {
    return CastingAddress(DetectOwnAddress(), ReadNumberText(Text(Control<QLineEdit>(107, 1020))),
                          Text(Control<QLineEdit>(107, 1054)));
}

void SettingsSheet::RefreshCastingAddress() {
    if (auto* address = Control<QLineEdit>(107, 1034))
        address->setText(QString::fromStdString(CastingAddressText()));
}

void SettingsSheet::EditCastEncoder() {
    EncodeDialog d(m_castEncoder, this);
    if (d.exec() == QDialog::Accepted) m_castEncoder = d.Values();
}

void SettingsSheet::EditRecordEncoder() {
    EncodeDialog d(m_recordEncoder, this);
    if (d.exec() == QDialog::Accepted) m_recordEncoder = d.Values();
}

void SettingsSheet::EditIcecast() {
    IcecastDialog d(m_icecast, this);
    if (d.exec() == QDialog::Accepted) m_icecast = d.Values();
}

void SettingsSheet::SetOwnAddress() {
    SettingsRecord& live = Settings();
    OwnAddressDialog d(Field(live.ownAddress, sizeof live.ownAddress),
                       (live.castFlags & kCastRememberAddress) != 0, this);
    if (d.exec() != QDialog::Accepted) return;
    // Stored at once, with or without OK on the sheet.
    std::string address = d.Address();
    RealEngine().SetOwnAddressOverride(address.substr(0, Utf8CutLength(address, 63)));
    live.castFlags &= ~static_cast<uint32_t>(kCastRememberAddress);
    if (d.Memorize() && !address.empty()) live.castFlags |= kCastRememberAddress;
    RefreshCastingAddress();
}

void SettingsSheet::CopyCastingAddress() {
    if (QClipboard* c = QGuiApplication::clipboard())
        c->setText(QString::fromStdString(CastingAddressText()));
}

void SettingsSheet::ApplyTo(SettingsRecord& r) const {
    auto checked = [this](int page, int id) { return Control<QCheckBox>(page, id)->isChecked(); };
    auto number = [this](int page, int id) {
        return ReadNumberText(Text(Control<QLineEdit>(page, id)));
    };

    r.loadDefaultList = checked(106, 1002);
    r.miniInFullScreen = checked(106, 1003);
    r.useHotKey = checked(106, 1006);
    r.useGesture = checked(106, 1021) ? 1 : 0;
    r.soundBufferMs = number(106, 1031);
    r.framePause = number(106, 1032);

    uint32_t flags = 0;
    for (const CastFlagBox& b : kCastFlagBoxes)
        if (checked(107, b.id)) flags |= b.flag;
    r.castFlags = ApplyCastPageFlags(r.castFlags, flags);
    r.castEncoder = checked(107, 1037) ? 1 : 0;
    r.maxListeners = number(107, 1017);
    r.serverPort = number(107, 1020);
    r.metaInterval = SendIntervalFromText(Text(Control<QLineEdit>(107, 1036)));
    Store(r.castId, Control<QLineEdit>(107, 1054));
    Store(r.adminPassword, Control<QLineEdit>(107, 1057));
    r.castRate = m_castEncoder.rate;
    r.castBitrate = m_castEncoder.kbps;
    r.castQuality = m_castEncoder.quality;
    CopyToField(r.icecastHost, sizeof r.icecastHost, m_icecast.server);
    CopyToField(r.icecastPassword, sizeof r.icecastPassword, m_icecast.password);
    CopyToField(r.icecastMount, sizeof r.icecastMount, m_icecast.mount);
    r.icecastPort = m_icecast.port;

    r.publicFlags = checked(108, 1020) ? 1 : 0;
    Store(r.stationName, Control<QLineEdit>(108, 1018));
    Store(r.stationUrl, Control<QLineEdit>(108, 1019));
    Store(r.genre, Control<QLineEdit>(108, 1021));
    Store(r.irc, Control<QLineEdit>(108, 1022));
    Store(r.icq, Control<QLineEdit>(108, 1023));
    Store(r.notice1, Control<QLineEdit>(108, 1024));
    Store(r.notice2, Control<QLineEdit>(108, 1025));

    r.captureBufferMs =
        CaptureBufferFromText(Control<QComboBox>(119, 1024)->currentText().toStdString());
    r.recordFormat = Control<QRadioButton>(119, 1030)->isChecked() ? 1 : 0;
    r.recordRate = m_recordEncoder.rate;
    r.recordBitrate = m_recordEncoder.kbps;
    r.recordQuality = m_recordEncoder.quality;
    r.crossFadeMs = CrossFadeFromText(Text(Control<QLineEdit>(119, 1033)));
    Store(r.httpProxy, Control<QLineEdit>(119, 1060));
    Store(r.lyricsFolder, Control<QLineEdit>(119, 1061));

    for (int i = 0; i < 7; ++i) {
        QString face = Control<QLineEdit>(125, kFontRows[i].edit)->text().trimmed();
        if (!face.isEmpty() && !FontExists(face))
            GlobalLog().Write("settings: no installed font named \"" + face.toStdString() +
                              "\"; stored as typed\n");
        CopyToField(r.fontNames[i], sizeof r.fontNames[i], face.toStdString());
    }
}

void SettingsSheet::ApplyTo(ExtraSettings& extra) const {
    const std::string gogo = Control<QLineEdit>(107, 1090)->text().trimmed().toStdString();
    // An empty field is the default name, as a missing setting is.
    extra.gogoLibrary = gogo.empty() ? ExtraSettings{}.gogoLibrary : gogo;
}

void SettingsSheet::accept() {
    SettingsRecord record = Settings();
    ApplyTo(record);
    Settings() = record;
    ApplyTo(MoreSettings());
    // The save that follows takes the play list's live cross-fade time.
    if (auto& apply = SettingsOwnerHooks().applyCrossFade) apply(record.crossFadeMs);
    QDialog::accept();
}

SettingsSheet* OpenSettingsSheet(std::function<void()> afterClose) {
    if (!OpenSheet()) {
        s_open = new SettingsSheet(std::move(afterClose));
        s_open->setAttribute(Qt::WA_DeleteOnClose);
        s_open->show();
    }
    s_open->raise();
    s_open->activateWindow();
    return s_open;
}

SettingsSheet* OpenSheet() { return s_open && s_open->isVisible() ? s_open.data() : nullptr; }

}  // namespace vorn

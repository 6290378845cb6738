// SPDX-License-Identifier: MIT
#include "shell/settings_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/command_ids.h"
#include "platform/version.h"
#include "shell/command_line.h"
#include "shell/mini_logic.h"
#include "shell/settings_pages.h"

namespace vorn {
namespace {

QDialogButtonBox* OkCancel(QDialog* d) {
    auto* box = new QDialogButtonBox(d);
    box->addButton(QDialogButtonBox::Ok);
    box->addButton("CANCEL", QDialogButtonBox::RejectRole);
    QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return box;
}

QComboBox* Combo(QWidget* parent, const char* name, std::span<const char* const> texts,
                 int choice) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    for (const char* t : texts) c->addItem(QString::fromUtf8(t));
    c->setCurrentIndex(choice);
    return c;
}

QLineEdit* Edit(QWidget* parent, const char* name, const std::string& text, int maxLength) {
    auto* e = new QLineEdit(QString::fromStdString(text), parent);
    e->setObjectName(name);
    e->setMaxLength(maxLength);
    return e;
}

std::string Text(const QLineEdit* e) { return e->text().toStdString(); }

// The support address drawn as a link: a left press opens it.
class LinkLabel final : public QLabel {
public:
    LinkLabel(const QString& text, std::function<void()> open, QWidget* parent)
        : QLabel(text, parent), m_open(std::move(open)) {
        setObjectName("c1023");
        QPalette p = palette();
        p.setColor(QPalette::WindowText, QColor(0xF0, 0x80, 0x60));
        setPalette(p);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && m_open) m_open();
    }

private:
    std::function<void()> m_open;
};

}  // namespace

EncodeDialog::EncodeDialog(const EncodeValues& v, QWidget* parent) : QDialog(parent) {
    setWindowTitle("MP3 Encode Setting");
    m_rate = Combo(this, "c1012", EncodeRateTexts(), EncodeRateChoice(v.rate));
    m_kbps = Combo(this, "c1013", EncodeBitrateTexts(), EncodeBitrateChoice(v.kbps));
    m_quality = Combo(this, "c1014", EncodeQualityTexts(), EncodeQualityChoice(v.quality));
    auto* form = new QFormLayout;
    form->addRow("Frequency", m_rate);
    form->addRow("Bitrate(kbps)", m_kbps);
    form->addRow("Quality", m_quality);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(OkCancel(this));
}

EncodeValues EncodeDialog::Values() const {
    auto number = [](const QComboBox* c) { return ReadNumberText(c->currentText().toStdString()); };
    return {number(m_rate), number(m_kbps), number(m_quality)};
}

IcecastDialog::IcecastDialog(const IcecastValues& v, QWidget* parent) : QDialog(parent) {
    setWindowTitle("IceCast Server Setting");
    m_server = Edit(this, "c1038", v.server, 255);
    m_port = Edit(this, "c1039", std::to_string(v.port), 10);
    m_port->setValidator(new QIntValidator(0, 65535, m_port));
    m_password = Edit(this, "c1040", v.password, 255);
    m_password->setEchoMode(QLineEdit::Password);
    m_mount = Edit(this, "c1041", v.mount, 255);
    auto* form = new QFormLayout;
    form->addRow("Server", m_server);
    form->addRow("Port", m_port);
    form->addRow("Password", m_password);
    form->addRow("Mount", m_mount);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(OkCancel(this));
}

IcecastValues IcecastDialog::Values() const {
    return {Text(m_server), Text(m_password), Text(m_mount), ReadNumberText(Text(m_port))};
}

OwnAddressDialog::OwnAddressDialog(const std::string& address, bool memorize, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Set own IP");
    m_address = Edit(this, "c1046", address, 63);
    m_memorize = new QCheckBox("memorize for next boot", this);
    m_memorize->setObjectName("c1047");
    m_memorize->setChecked(memorize);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_address);
    layout->addWidget(m_memorize);
    layout->addWidget(OkCancel(this));
}

std::string OwnAddressDialog::Address() const { return Text(m_address); }
bool OwnAddressDialog::Memorize() const { return m_memorize->isChecked(); }

StreamTitleDialog::StreamTitleDialog(const std::string& title, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Set Title");
    m_title = Edit(this, "c1048", title, 255);
    m_title->setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(OkCancel(this));
    m_title->setFocus();
}

std::string StreamTitleDialog::Title() const { return StreamTitleFromText(Text(m_title)); }

int RunAboutDialog(QWidget* parent, const std::function<void(const std::string&)>& openUrl) {
    QDialog d(parent);
    d.setWindowTitle("About vorn");
    auto* credits = new QLabel(QString("vorn %1\n\nA music player for many kinds of music files,\n"
                                       "with a streaming server of its own.\n\n"
                                       "Built with Qt, libmpg123, LAME, libvorbis, FFmpeg,\n"
                                       "libopenmpt, Game_Music_Emu, FluidSynth, SoundTouch,\n"
                                       "libcdio, zlib and minizip.")
                                   .arg(ProgramVersion()),
                               &d);
    auto* link = new LinkLabel(
        kSupportAddress,
        [&] {
            if (openUrl) openUrl(kSupportAddress);
        },
        &d);
    auto* support = new QHBoxLayout;
    support->addWidget(new QLabel("support at:", &d));
    support->addWidget(link);
    support->addStretch();
    auto* buttons = new QDialogButtonBox(&d);
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    QPushButton* demo = buttons->addButton("demo", QDialogButtonBox::ActionRole);
    demo->setObjectName("c40026");
    demo->setEnabled(false);
    int result = 2;
    QObject::connect(ok, &QPushButton::clicked, &d, [&] { result = 1, d.accept(); });
    QObject::connect(demo, &QPushButton::clicked, &d,
                     [&] { result = cmd::kDemoStream, d.accept(); });
    auto* layout = new QVBoxLayout(&d);
    layout->addWidget(credits);
    layout->addLayout(support);
    layout->addWidget(buttons);
    d.exec();
    return result;
}

bool ChooseFontName(QWidget* parent, std::string& face, int height) {
    QFont start(QString::fromStdString(face));
    start.setPixelSize(height);
    start.setStyleStrategy(QFont::PreferAntialias);
    bool ok = false;
    QFont chosen = QFontDialog::getFont(&ok, start, parent);
    if (ok) face = chosen.family().toStdString();
    return ok;
}

bool BrowseFolder(QWidget* parent, const std::string& initial, std::string& out) {
    QString folder = QFileDialog::getExistingDirectory(
        parent, QString::fromUtf8("フォルダを選択して下さい。"), QString::fromStdString(initial));
    if (folder.isEmpty()) return false;
    out = folder.toStdString();
    return true;
}

}  // namespace vorn

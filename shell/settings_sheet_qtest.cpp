// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstring>
#include <functional>
#include <optional>

#include "engine/settings.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/version.h"
#include "shell/mini_logic.h"
#include "shell/qtest_application.h"
#include "shell/settings_sheet.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

std::optional<SettingsRecord> ReadSettingsFile() {
    auto bytes = ReadWholeFile(SettingsPath());
    if (!bytes || bytes->size() != sizeof(SettingsRecord)) return std::nullopt;
    SettingsRecord r;
    memcpy(&r, bytes->data(), sizeof r);
    return r;
}

// Runs `act` on the modal dialog the next exec() opens.
void OnNextModal(std::function<void(QWidget*)> act) {
    QTimer::singleShot(0, [act] {
        QWidget* w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr);
        act(w);
    });
}

class SettingsSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApplication();
        Settings().SetDefaults();
        MoreSettings() = {};
        SettingsOwnerHooks() = {};
    }
    void TearDown() override {
        if (SettingsSheet* s = OpenSheet()) s->reject();
        Settle();
        Settings().SetDefaults();
        MoreSettings() = {};
        SettingsOwnerHooks() = {};
    }
    // Runs what closing a sheet posted, its deletion too.
    static void Settle() {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // What command 129 does after the sheet closes.
    static void SaveAndReload() {
        SaveSettings();
        LoadSettings();
    }
    kit::TempHome m_home;
};

// Each case: a stored value, what the page shows for it, what is typed, and
// what OK makes of it.
TEST_F(SettingsSheetTest, PagesShowTheRecordAndApplyTheirClampsAndMasks) {
    struct Case {
        const char* what;
        std::function<void(SettingsRecord&)> store;
        std::function<void(SettingsSheet&)> checkAndEdit;
        std::function<void(const SettingsRecord&)> expect;
    } cases[] = {
        {"send interval below 1024", [](SettingsRecord& r) { r.metaInterval = 4096; },
         [](SettingsSheet& s) {
             auto* e = s.Control<QLineEdit>(107, 1036);
             EXPECT_EQ(e->text(), "4096");
             e->setText("500");
         },
         [](const SettingsRecord& r) { EXPECT_EQ(r.metaInterval, 1024); }},
        {"capture buffer beyond the list", [](SettingsRecord& r) { r.captureBufferMs = 3000; },
         [](SettingsSheet& s) {
             EXPECT_EQ(s.Control<QComboBox>(119, 1024)->currentText(), "2000ms");
         },
         [](const SettingsRecord& r) { EXPECT_EQ(r.captureBufferMs, 2000); }},
        {"cast flags: the page's bits only",
         [](SettingsRecord& r) { r.castFlags = 0x1 | 0x8 | kCastRememberAddress | 0x400; },
         [](SettingsSheet& s) {
             EXPECT_TRUE(s.Control<QCheckBox>(107, 1010)->isChecked());
             EXPECT_FALSE(s.Control<QCheckBox>(107, 1015)->isVisible());
             s.Control<QCheckBox>(107, 1010)->setChecked(false);
             s.Control<QCheckBox>(107, 1043)->setChecked(true);
             s.Control<QCheckBox>(107, 1059)->setChecked(true);
         },
         [](const SettingsRecord& r) {
             EXPECT_EQ(r.castFlags, 0x8u | 0x40u | 0x80u | 0x200u | 0x400u);
         }},
        {"negative cross-fade", [](SettingsRecord& r) { r.crossFadeMs = 1500; },
         [](SettingsSheet& s) { s.Control<QLineEdit>(119, 1033)->setText("-20"); },
         [](const SettingsRecord& r) { EXPECT_EQ(r.crossFadeMs, 0); }},
        {"record format and GOGO encoder",
         [](SettingsRecord& r) { r.recordFormat = 1, r.castEncoder = 0; },
         [](SettingsSheet& s) {
             EXPECT_TRUE(s.Control<QRadioButton>(119, 1030)->isChecked());
             s.Control<QRadioButton>(119, 1029)->setChecked(true);
             s.Control<QCheckBox>(107, 1037)->setChecked(true);
         },
         [](const SettingsRecord& r) {
             EXPECT_EQ(r.recordFormat, 0);
             EXPECT_EQ(r.castEncoder, 1);
         }},
        {"general page bytes and the int gesture switch",
         [](SettingsRecord& r) { r.useHotKey = 1, r.useGesture = 1, r.fullScreen = 1; },
         [](SettingsSheet& s) {
             EXPECT_TRUE(s.Control<QRadioButton>(106, 1009)->isChecked());
             EXPECT_FALSE(s.Control<QRadioButton>(106, 1009)->isEnabled());
             s.Control<QCheckBox>(106, 1006)->setChecked(false);
             s.Control<QCheckBox>(106, 1021)->setChecked(false);
             s.Control<QLineEdit>(106, 1032)->setText("7");
         },
         [](const SettingsRecord& r) {
             EXPECT_EQ(r.useHotKey, 0);
             EXPECT_EQ(r.useGesture, 0);
             EXPECT_EQ(r.framePause, 7);
             EXPECT_EQ(r.fullScreen, 1);
         }},
        {"sound buffer set by the user", [](SettingsRecord& r) { r.soundBufferMs = 250; },
         [](SettingsSheet& s) {
             EXPECT_TRUE(s.Control<QLineEdit>(106, 1031)->isEnabled());
             EXPECT_EQ(s.Control<QLineEdit>(106, 1031)->text(), "250");
             s.Control<QLineEdit>(106, 1031)->setText("120");
         },
         [](const SettingsRecord& r) { EXPECT_EQ(r.soundBufferMs, 120); }},
        {"station texts cut to their fields", [](SettingsRecord&) {},
         [](SettingsSheet& s) {
             s.Control<QCheckBox>(108, 1020)->setChecked(true);
             s.Control<QLineEdit>(108, 1021)->setText(QString(100, 'g'));
             s.Control<QLineEdit>(108, 1018)->setText("Radio \xC3\xA9t\xC3\xA9");
         },
         [](const SettingsRecord& r) {
             EXPECT_EQ(r.publicFlags, 1);
             EXPECT_EQ(std::string(r.genre), std::string(31, 'g'));
             EXPECT_STREQ(r.stationName, "Radio \xC3\xA9t\xC3\xA9");
         }},
        {"Copy puts the whole casting address on the clipboard", [](SettingsRecord&) {},
         [](SettingsSheet& s) {
             QGuiApplication::clipboard()->clear();
             s.Control<QLineEdit>(107, 1020)->setText("8123");
             s.Control<QLineEdit>(107, 1054)->setText("a-long-station-id-of-31-chars__");
             s.Control<QPushButton>(107, 1035)->click();
             const QString address = s.Control<QLineEdit>(107, 1034)->text();
             EXPECT_TRUE(address.endsWith(":8123/a-long-station-id-of-31-chars__"))
                 << address.toStdString();
             EXPECT_EQ(QGuiApplication::clipboard()->text(), address)
                 << "longer than 31 characters";
         },
         [](const SettingsRecord& r) {
             EXPECT_STREQ(r.castId, "a-long-station-id-of-31-chars__");
         }},
        {"a font that does not exist is stored as typed, and the page says so",
         [](SettingsRecord& r) { CopyToField(r.fontNames[2], 32, "Lucida Console"); },
         [](SettingsSheet& s) {
             EXPECT_EQ(s.Control<QLineEdit>(125, 1065)->text(), "Lucida Console");
             auto* note = s.findChild<QLabel*>("p125_1065_note");
             ASSERT_NE(note, nullptr);
             EXPECT_TRUE(note->text().isEmpty()) << "a name the renderer maps is installed";
             s.Control<QLineEdit>(125, 1065)->setText("No Such Font 12345");
             EXPECT_EQ(note->text(), "no installed font has this name");
             EXPECT_FALSE(note->isHidden());
             EXPECT_TRUE(s.findChild<QLabel*>("p125_1064_note")->isHidden());
         },
         [](const SettingsRecord& r) { EXPECT_STREQ(r.fontNames[2], "No Such Font 12345"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings().SetDefaults();
        c.store(Settings());
        SettingsSheet sheet(nullptr);
        c.checkAndEdit(sheet);
        SettingsRecord applied = Settings();
        sheet.ApplyTo(applied);
        c.expect(applied);
    }
}

TEST_F(SettingsSheetTest, OkStoresEveryPageInTheFileAndCancelChangesNothing) {
    ASSERT_TRUE(SaveSettings());
    auto before = ReadWholeFile(SettingsPath());
    ASSERT_TRUE(before);

    // Cancel: the file is as it was, even though the fields were edited.
    SettingsSheet* sheet = OpenSettingsSheet(&SaveAndReload);
    sheet->Control<QLineEdit>(107, 1020)->setText("9999");
    sheet->Control<QLineEdit>(108, 1019)->setText("http://changed/");
    sheet->findChild<QPushButton*>("cancel")->click();
    Settle();
    EXPECT_EQ(ReadWholeFile(SettingsPath()), before);
    EXPECT_EQ(Settings().serverPort, 8888);

    sheet = OpenSettingsSheet(&SaveAndReload);
    EXPECT_EQ(OpenSettingsSheet(&SaveAndReload), sheet) << "one sheet at a time";
    sheet->Control<QCheckBox>(106, 1002)->setChecked(false);
    sheet->Control<QLineEdit>(107, 1020)->setText("9000");
    sheet->Control<QLineEdit>(107, 1054)->setText("live");
    EXPECT_EQ(sheet->Control<QLineEdit>(107, 1034)->text().endsWith(":9000/live"), true);
    sheet->Control<QLineEdit>(108, 1024)->setText("Notice one");
    sheet->Control<QComboBox>(119, 1024)->setCurrentIndex(1);
    sheet->Control<QLineEdit>(119, 1061)->setText("/music/lyrics");
    sheet->StagedIcecast().server = "icecast.local";
    sheet->findChild<QPushButton*>("ok")->click();
    Settle();

    auto file = ReadSettingsFile();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->loadDefaultList, 0);
    EXPECT_EQ(file->serverPort, 9000);
    EXPECT_STREQ(file->castId, "live");
    EXPECT_STREQ(file->notice1, "Notice one");
    EXPECT_EQ(file->captureBufferMs, 100);
    EXPECT_STREQ(file->lyricsFolder, "/music/lyrics");
    EXPECT_STREQ(file->icecastHost, "icecast.local");
    EXPECT_EQ(Settings().serverPort, 9000);
    EXPECT_EQ(OpenSheet(), nullptr);
}

// The casting page names the encoder library; OK stores it beside the record
// and hands it to the encoder, Cancel keeps the old one, and an empty field
// means the default name.
TEST_F(SettingsSheetTest, CastingPageSetsTheEncoderLibrary) {
    std::string applied;
    SettingsOwnerHooks().applyGogoLibrary = [&](const std::string& p) { applied = p; };
    MoreSettings().gogoLibrary = "/opt/old/libgogo.so";
    struct Step {
        const char* typed;
        bool ok;
        const char* stored;
    } steps[] = {
        {"/opt/new/libgogo.so", false, "/opt/old/libgogo.so"},
        {" /opt/new/lib gogo.so ", true, "/opt/new/lib gogo.so"},
        {"", true, "libgogo.so"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed);
        const std::string before = MoreSettings().gogoLibrary;
        SettingsSheet* sheet = OpenSettingsSheet(&SaveAndReload);
        QLineEdit* edit = sheet->Control<QLineEdit>(107, 1090);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text().toStdString(), before);
        edit->setText(step.typed);
        sheet->findChild<QPushButton*>(step.ok ? "ok" : "cancel")->click();
        Settle();
        EXPECT_EQ(MoreSettings().gogoLibrary, step.stored);
        EXPECT_EQ(applied, step.stored);
        EXPECT_EQ(ReadWholeFile(ExtraSettingsPath()).value_or(""),
                  std::string("gogo_library=") + step.stored + "\n");
    }
}

TEST_F(SettingsSheetTest, EncodeDialogEditsStagedValuesKeptOnlyByOk) {
    Settings().castQuality = 2;
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        SettingsSheet* sheet = OpenSettingsSheet(nullptr);
        OnNextModal([](QWidget* dialog) {
            dialog->findChild<QComboBox*>("c1014")->setCurrentIndex(7);
            dialog->findChild<QComboBox*>("c1013")->setCurrentText("320");
            static_cast<QDialog*>(dialog)->accept();
        });
        sheet->EditCastEncoder();
        EXPECT_EQ(sheet->StagedCastEncoder(), (EncodeValues{44100, 320, 7}));
        if (ok)
            sheet->accept();
        else
            sheet->reject();
        Settle();
        EXPECT_EQ(Settings().castQuality, ok ? 7 : 2);
        EXPECT_EQ(Settings().castBitrate, ok ? 320 : 128);
    }
    // A cancelled sub-dialog leaves the staged values.
    SettingsSheet sheet(nullptr);
    OnNextModal([](QWidget* dialog) {
        dialog->findChild<QComboBox*>("c1012")->setCurrentIndex(0);
        static_cast<QDialog*>(dialog)->reject();
    });
    sheet.EditRecordEncoder();
    EXPECT_EQ(sheet.StagedRecordEncoder(), (EncodeValues{44100, 128, 0}));
}

TEST_F(SettingsSheetTest, SetIpStoresTheAddressAtOnce) {
    struct {
        const char* address;
        bool memorize;
        const char* stored;
        bool flag;
    } cases[] = {
        {"", true, "", false},
        {"192.168.5.6", false, "192.168.5.6", false},
        {"192.168.5.7", true, "192.168.5.7", true},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.address);
        Settings().castFlags |= kCastRememberAddress;
        SettingsSheet sheet(nullptr);
        OnNextModal([c](QWidget* dialog) {
            dialog->findChild<QLineEdit*>("c1046")->setText(c.address);
            dialog->findChild<QCheckBox*>("c1047")->setChecked(c.memorize);
            static_cast<QDialog*>(dialog)->accept();
        });
        sheet.SetOwnAddress();
        EXPECT_STREQ(Settings().ownAddress, c.stored);
        EXPECT_EQ((Settings().castFlags & kCastRememberAddress) != 0, c.flag);
        if (*c.address) {
            EXPECT_EQ(sheet.Control<QLineEdit>(107, 1034)->text().toStdString(),
                      std::string("http://") + c.address + ":8888/vorn");
        }
        // Cancel on the sheet keeps it: it was stored when the dialog closed.
        sheet.reject();
        EXPECT_STREQ(Settings().ownAddress, c.stored);
    }
}

TEST_F(SettingsSheetTest, SmallDialogsHandBackWhatWasTyped) {
    StreamTitleDialog title("Old title");
    EXPECT_EQ(title.findChild<QLineEdit*>("c1048")->text(), "Old title");
    title.findChild<QLineEdit*>("c1048")->setText("New title\r\n");
    EXPECT_EQ(title.Title(), "New title");

    IcecastDialog icecast({"host", "secret", "mount", 8000});
    EXPECT_EQ(icecast.findChild<QLineEdit*>("c1040")->echoMode(), QLineEdit::Password);
    icecast.findChild<QLineEdit*>("c1039")->setText("8123");
    EXPECT_EQ(icecast.Values(), (IcecastValues{"host", "secret", "mount", 8123}));

    EncodeDialog encode({12345, 99, 4});
    EXPECT_EQ(encode.Values(), (EncodeValues{44100, 128, 4}));
}

// The About dialog: credits, the support address as a link that opens it,
// the disabled "demo" button; OK answers 1 and Esc 2.
TEST_F(SettingsSheetTest, AboutDialogShowsTheLinkAndAnswersItsButtons) {
    const struct {
        const char* what;
        std::function<void(QDialog&)> act;
        int result;
        bool opened;
    } cases[] = {
        {"OK",
         [](QDialog& d) {
             d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
         },
         1, false},
        {"Esc",
         [](QDialog& d) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&d, &esc);
         },
         2, false},
        {"the link, then OK",
         [](QDialog& d) {
             auto* link = d.findChild<QLabel*>("c1023");
             ASSERT_NE(link, nullptr);
             EXPECT_EQ(link->text().toStdString(), kSupportAddress);
             EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0xF0, 0x80, 0x60));
             EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
             QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2),
                               link->mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::LeftButton,
                               Qt::NoModifier);
             QApplication::sendEvent(link, &press);
             EXPECT_TRUE(d.isVisible()) << "the dialog stays open";
             d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
         },
         1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string opened;
        OnNextModal([&c](QWidget* w) {
            auto* d = qobject_cast<QDialog*>(w);
            ASSERT_NE(d, nullptr);
            auto* demo = d->findChild<QPushButton*>("c40026");
            ASSERT_NE(demo, nullptr);
            EXPECT_FALSE(demo->isEnabled());
            bool support = false, version = false;
            const QString named = QString("vorn ") + ProgramVersion() + "\n";
            for (QLabel* l : d->findChildren<QLabel*>()) {
                support |= l->text() == "support at:";
                version |= l->text().startsWith(named);
            }
            EXPECT_TRUE(support);
            EXPECT_TRUE(version) << "the credits name the program's version";
            c.act(*d);
        });
        EXPECT_EQ(RunAboutDialog(nullptr, [&](const std::string& url) { opened = url; }), c.result);
        EXPECT_EQ(opened, c.opened ? std::string(kSupportAddress) : std::string());
    }
}

}  // namespace
}  // namespace vorn

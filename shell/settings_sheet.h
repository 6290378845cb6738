// SPDX-License-Identifier: MIT
// The settings property sheet: five pages (general, streaming 1 and 2,
// capture and recording, fonts) over the settings record, a modeless dialog
// on the GUI thread. The pages show the record as it was when the sheet
// opened; the sub-dialogs edit staged copies of the encoder and Icecast
// values. OK applies the pages to the record as it is then (fields the
// pages do not own stay), Cancel changes nothing; either way `afterClose`
// runs (the program stores "setting.dat" and reads it back). "Set IP" stores
// the own address and its "memorize" flag at once, as the casting address
// must show it.
//
// Threads: GUI thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "shell/settings_dialogs.h"

class QTabWidget;

namespace vorn {

struct SettingsRecord;
struct ExtraSettings;

class SettingsSheet final : public QDialog {
    Q_OBJECT
public:
    // Page numbers, also the prefix of the controls' object names
    // ("p107_1010": control 1010 of page 107).
    static constexpr int kPages[] = {106, 107, 108, 119, 125};

    explicit SettingsSheet(std::function<void()> afterClose, QWidget* parent = nullptr);
    ~SettingsSheet() override;

    // The pages' values written into `record` (what OK does to the live record).
    void ApplyTo(SettingsRecord& record) const;
    // The values kept beside the record (what OK does to MoreSettings()).
    void ApplyTo(ExtraSettings& extra) const;
    // Control `id` of page `page`, for tests.
    template <class T>
    T* Control(int page, int id) const {
        return findChild<T*>(QString("p%1_%2").arg(page).arg(id));
    }
    QTabWidget* Tabs() const { return m_tabs; }

    // The staged values the sub-dialogs edit.
    EncodeValues& StagedCastEncoder() { return m_castEncoder; }
    EncodeValues& StagedRecordEncoder() { return m_recordEncoder; }
    IcecastValues& StagedIcecast() { return m_icecast; }

    // The buttons' actions (run modally).
    void EditCastEncoder();
    void EditRecordEncoder();
    void EditIcecast();
    void SetOwnAddress();
    void CopyCastingAddress();

    void accept() override;

private:
    QWidget* BuildGeneralPage(const SettingsRecord& r);
    QWidget* BuildCastPage(const SettingsRecord& r);
    QWidget* BuildStationPage(const SettingsRecord& r);
    QWidget* BuildRecordPage(const SettingsRecord& r);
    QWidget* BuildFontPage(const SettingsRecord& r);
    void RefreshCastingAddress();
    std::string CastingAddressText() const;

    std::function<void()> m_afterClose;
    QTabWidget* m_tabs = nullptr;
    EncodeValues m_castEncoder, m_recordEncoder;
    IcecastValues m_icecast;
    std::string m_fontsAtOpen[7];
};

// Command 40025: opens the sheet, or raises the one that is open.
// `afterClose` runs when it closes. Returns the sheet.
SettingsSheet* OpenSettingsSheet(std::function<void()> afterClose);
// The open sheet, or null.
SettingsSheet* OpenSheet();

}  // namespace vorn

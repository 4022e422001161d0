#pragma once

#include <QDialog>
#include <QString>

#include "settings/Settings.h"

#include <memory>

class QCheckBox;
class QLineEdit;

namespace Ui {
class SettingsDialog;
}

// The settings dialog: it edits the program's settings (Values()), which it loads from the user's
// store and writes back there on OK. Only the company name, the e-mail address and the trace
// switch are shown; the technical values come from the store or the deployment file and can be
// changed only outside the program.
class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // The rows of the settings, in their order.
    using Row = TSettings::Row;
    static constexpr Row RowFirma = TSettings::RowFirma, RowEmail = TSettings::RowEmail,
                         RowFtp1 = TSettings::RowFtp1, RowFtp2 = TSettings::RowFtp2,
                         RowLogin = TSettings::RowLogin, RowPass = TSettings::RowPass,
                         RowDebug = TSettings::RowDebug, RowPort = TSettings::RowPort;
    static constexpr int RowCount = TSettings::RowCount;

    QLineEdit *EOwner = nullptr;    // company name
    QLineEdit *EOwnEmail = nullptr; // e-mail address
    QLineEdit *EServer1 = nullptr;  // primary FTP host (hidden)
    QLineEdit *EServer2 = nullptr;  // secondary FTP host (hidden)
    QLineEdit *EUser = nullptr;     // FTP login (hidden)
    QLineEdit *EPass = nullptr;     // FTP password (hidden)
    QLineEdit *EPort = nullptr;     // FTP port (hidden)
    QCheckBox *CBDebug = nullptr;   // "Podgląd poleceń FTP"

    // The settings as last loaded or confirmed (what the controls show is not used before OK).
    const TSettings &Values() const { return m_values; }
    // Puts `values` into the controls and makes them the dialog's settings (nothing is stored).
    void setValues(const TSettings &values);

    // Fills every row's control from the store, or from the row's default when the store has no
    // such value. A value of the wrong type is reported and ends the loading at its row.
    void LoadFromStore();
    // Writes "Debug" always, and every other row only when its text differs from the default;
    // the password only in its protected form.
    void SaveToStore();
    // The OK button: checks the company name and the e-mail address, then saves and closes.
    void OKClick();

    // Closing the dialog without OK ("Anuluj", the close box, Escape) puts the stored values back
    // into the controls: what the user typed and did not confirm is not used.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

public:
    // How much the form grew with the system font (1 = as designed).
    double FormScale() const { return m_scale; }

private:
    void FormCreate();
    void FormShow();
    void PutValues(const TSettings &values);
    TSettings ValuesFromControls() const;
    QWidget *ControlOf(Row row) const;

    TSettings m_values = TSettings::Defaults(); // loaded, or confirmed by OK

    std::unique_ptr<Ui::SettingsDialog> m_ui;
    double m_scale = 1.0;
};

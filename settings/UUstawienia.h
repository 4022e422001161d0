#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <memory>

class QCheckBox;
class QLineEdit;

namespace Ui {
class TFUstawienia;
}
namespace zvp {
class SettingsStore;
}

// One row of the settings table: a value of the user's settings store, the text used when the
// store has no such value, and the control that shows and holds it.
struct TOptReg
{
    QString ValueName;
    QString DefaultValue;
    QWidget *Control = nullptr;
};

// The settings dialog. Its controls are the live store of the settings: other windows read the
// values from them when they need them (company, e-mail, hosts, login, password, port, trace).
// Only the company name, the e-mail address and the trace switch are shown; the technical values
// come from the store or the deployment file and can be changed only outside the program.
class TFUstawienia : public QDialog
{
    Q_OBJECT
public:
    explicit TFUstawienia(QWidget *parent = nullptr);
    ~TFUstawienia() override;

    // The rows of OptTable, in their order.
    enum Row { RowFirma, RowEmail, RowFtp1, RowFtp2, RowLogin, RowPass, RowDebug, RowPort, RowCount };

    QLineEdit *EOwner = nullptr;    // company name
    QLineEdit *EOwnEmail = nullptr; // e-mail address
    QLineEdit *EServer1 = nullptr;  // primary FTP host (hidden)
    QLineEdit *EServer2 = nullptr;  // secondary FTP host (hidden)
    QLineEdit *Euser = nullptr;     // FTP login (hidden)
    QLineEdit *EPass = nullptr;     // FTP password (hidden)
    QLineEdit *EPort = nullptr;     // FTP port (hidden)
    QCheckBox *CBDebug = nullptr;   // "Podgląd poleceń FTP"

    std::array<TOptReg, RowCount> OptTable;

    // Fills every row's control from the store, or from the row's default when the store has no
    // such value. A value of the wrong type is reported and ends the loading at its row.
    void LoadFromRegistry();
    // Writes "Debug" always, and every other row only when its text differs from the default;
    // the password only in its protected form.
    void SaveToRegistry();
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
    QString readPassword(const zvp::SettingsStore &store, const TOptReg &row) const;
    void KeepShownValues();

    std::array<QString, RowCount> m_shownValues; // the values as loaded when the dialog was shown

    std::unique_ptr<Ui::TFUstawienia> ui;
    double m_scale = 1.0;
};

/*
 * Runs the settings dialog from one table that ties each stored value name to its default text and
 * its control. The controls themselves hold the current values, so loading writes into them and
 * saving reads from them. Construction fills the table, puts in the defaults and then loads the
 * store. Each new showing loads again and keeps a copy of the values, which closing without OK
 * puts back. OK checks the fields, writes the store and closes, leaving the controls as they are.
 */
#include "settings/UUstawienia.h"

#include "platform/FormScale.h"
#include "ui_UUstawienia.h"

#include "platform/DataProtect.h"
#include "platform/Deployment.h"
#include "platform/MessageBoxes.h"
#include "platform/SettingsStore.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QShowEvent>

namespace {
constexpr int HelpContextSettings = 300;

// Row 6 is the only row that is not text in its control: "1" checks the box, anything else
// clears it; it is stored as "1" or "0".
void putValue(const TOptReg &row, const QString &text)
{
    if (auto *box = qobject_cast<QCheckBox *>(row.Control))
        box->setChecked(text == QLatin1String("1"));
    else if (auto *edit = qobject_cast<QLineEdit *>(row.Control))
        edit->setText(text);
}

QString valueOf(const TOptReg &row)
{
    if (auto *box = qobject_cast<QCheckBox *>(row.Control))
        return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    if (auto *edit = qobject_cast<QLineEdit *>(row.Control))
        return edit->text();
    // Reached only for a control that is neither a check box nor a line edit; putValue leaves such
    // a row alone too.
    return QString();
}
} // namespace

TFUstawienia::TFUstawienia(QWidget *parent) : QDialog(parent), ui(new Ui::TFUstawienia)
{
    // setupUi creates the controls, so the pointers below can be copied only after it, and they
    // must be set before FormCreate puts them into OptTable.
    ui->setupUi(this);
    EOwner = ui->EOwner;
    EOwnEmail = ui->EOwnEmail;
    EServer1 = ui->EServer1;
    EServer2 = ui->EServer2;
    Euser = ui->Euser;
    EPass = ui->EPass;
    EPort = ui->EPort;
    CBDebug = ui->CBDebug;

    // A fixed dialog frame with the close button only.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
                   | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    zvp::setHelpContext(this, HelpContextSettings);
    m_scale = zvp::ScaleFormToFont(this);
    // Centred after the scaling because rect() must already have its final size. With a free area
    // of 1920x1040 at the origin and a 400x300 form, (959,519) - (199,149) gives (760,370).
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    connect(ui->OK, &QPushButton::clicked, this, &TFUstawienia::OKClick);
    FormCreate();
}

// Defined here, where ui_UUstawienia.h is included, because unique_ptr needs the complete Ui type
// to delete it.
TFUstawienia::~TFUstawienia() = default;

void TFUstawienia::FormCreate()
{
    const zvp::Deployment &deployment = zvp::Deployment::instance();
    // The order must match the Row enum in the header: a new setting needs its entry at the same
    // place in both.
    OptTable = { {
        { QStringLiteral("Firma"), QString(), EOwner },
        { QStringLiteral("Email"), QString(), EOwnEmail },
        { QStringLiteral("Ftp1"), deployment.Ftp1, EServer1 },
        { QStringLiteral("Ftp2"), deployment.Ftp2, EServer2 },
        { QStringLiteral("Login"), QStringLiteral("klient"), Euser },
        { QStringLiteral("Pass"), deployment.Pass, EPass },
        { QStringLiteral("Debug"), QStringLiteral("0"), CBDebug },
        { QStringLiteral("Port"), QStringLiteral("20021"), EPort },
    } };
    // The form starts out with the defaults, so that the program can still reach the print shop
    // with the deployment values when the store cannot be read.
    for (const TOptReg &row : OptTable)
        putValue(row, row.DefaultValue);
    LoadFromRegistry();
    // Taken after the load, so that a rejected close before the first showing puts back real
    // values and not empty strings.
    KeepShownValues();
}

void TFUstawienia::KeepShownValues()
{
    for (int i = 0; i < RowCount; ++i)
        m_shownValues[i] = valueOf(OptTable[i]);
}

void TFUstawienia::done(int result)
{
    // Restored before QDialog::done, which hides the dialog and emits its signals, so receivers
    // already read the restored texts. If "A" was loaded and "B" typed, Escape brings back "A".
    if (result != QDialog::Accepted)
        for (int i = 0; i < RowCount; ++i)
            putValue(OptTable[i], m_shownValues[i]);
    QDialog::done(result);
}

void TFUstawienia::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A window restored by the system is not a new showing: what the user typed stays.
    if (!event->spontaneous())
        FormShow();
}

void TFUstawienia::FormShow()
{
    // Disabling blocks only the user's input; setText still works, so the load below fills these
    // fields.
    for (QLineEdit *hidden : { EServer1, EServer2, Euser, EPass })
        hidden->setEnabled(false);
    LoadFromRegistry();
    KeepShownValues();
    EOwner->setFocus();
}

QString TFUstawienia::readPassword(const zvp::SettingsStore &store, const TOptReg &row) const
{
    switch (store.kind(row.ValueName)) {
    case zvp::SettingsStore::Kind::String:
        // Written by an earlier version or by an administrator: used as it stands.
        return store.readString(row.ValueName);
    case zvp::SettingsStore::Kind::Binary: {
        const zvp::DataProtect protector(zvp::SettingsStore::keyFilePath());
        std::optional<QByteArray> plain = protector.unprotect(store.readBinary(row.ValueName));
        if (!plain)
            return row.DefaultValue; // another user's, damaged, or the key is gone
        // The decoded text is a copy of its own, so wiping the byte buffer does not touch it.
        const QString password = QString::fromUtf8(*plain);
        zvp::DataProtect::wipe(*plain);
        return password;
    }
    default:
        // Caught in LoadFromRegistry, which turns it into the error box.
        throw zvp::ERegistryException(zvp::SettingsStore::invalidTypeText(row.ValueName));
    }
}

void TFUstawienia::LoadFromRegistry()
{
    // Declared outside the block so that the store object is destroyed before the box opens.
    QString error;
    {
        zvp::SettingsStore store;
        if (!store.open())
            return;
        try {
            // If reading "Login" throws, the four rows before it hold new values, while it and the
            // rows after it keep what their controls had.
            for (const TOptReg &row : OptTable) {
                if (!store.contains(row.ValueName))
                    putValue(row, row.DefaultValue);
                else if (row.Control == EPass)
                    putValue(row, readPassword(store, row));
                else
                    putValue(row, store.readString(row.ValueName));
            }
        } catch (const zvp::ERegistryException &e) {
            error = e.text();
        }
    }
    if (!error.isEmpty())
        zvp::ShowErrorBox(this, error);
}

void TFUstawienia::SaveToRegistry()
{
    zvp::SettingsStore store;
    if (!store.open())
        return;
    for (const TOptReg &row : OptTable) {
        const QString text = valueOf(row);
        if (row.Control == CBDebug) {
            // Written even when it equals the default "0", so clearing the box replaces a stored
            // "1".
            store.writeString(row.ValueName, text);
        } else if (text != row.DefaultValue) {
            if (row.Control == EPass) {
                // Never in clear: when it cannot be protected, the stored value stays as it was.
                QByteArray plain = text.toUtf8();
                // The key file must be the one readPassword uses, or the sealed bytes could not be
                // read back.
                const zvp::DataProtect protector(zvp::SettingsStore::keyFilePath());
                if (const std::optional<QByteArray> sealed = protector.protect(plain))
                    store.writeBinary(row.ValueName, *sealed);
                zvp::DataProtect::wipe(plain);
            } else {
                store.writeString(row.ValueName, text);
            }
        }
    }
    store.close();
}

void TFUstawienia::OKClick()
{
    setResult(QDialog::Accepted);
    QString message;
    if (EOwner->text().isEmpty())
        message = QStringLiteral("Nazwa użytkownika (firma) nie może być pusta!");
    else if (EOwnEmail->text().isEmpty())
        message = QStringLiteral("Adres e-mail użytkownika nie może być pusty!");
    else if (!EOwnEmail->text().contains(QLatin1Char('@')))
        message = QStringLiteral("Taki adres e-mail nie istnieje!");
    // Returning here leaves both the store and the kept values untouched, and the typed texts stay
    // for correction.
    if (!message.isEmpty()) {
        zvp::ShowPlainBox(this, message);
        setResult(0); // the dialog stays open
        return;
    }
    SaveToRegistry();
    done(QDialog::Accepted);
}

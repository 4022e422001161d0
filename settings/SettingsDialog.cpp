#include "settings/SettingsDialog.h"

#include "ui/FormScale.h"
#include "ui_SettingsDialog.h"

#include "ui/MessageBoxes.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QShowEvent>

namespace {
constexpr int HelpContextSettings = 300;
} // namespace

SettingsDialog::SettingsDialog(QWidget *parent) : QDialog(parent), m_ui(new Ui::SettingsDialog)
{
    m_ui->setupUi(this);
    EOwner = m_ui->EOwner;
    EOwnEmail = m_ui->EOwnEmail;
    EServer1 = m_ui->EServer1;
    EServer2 = m_ui->EServer2;
    EUser = m_ui->EUser;
    EPass = m_ui->EPass;
    EPort = m_ui->EPort;
    CBDebug = m_ui->CBDebug;

    // A fixed dialog frame with the close button only.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
                   | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    zvp::setHelpContext(this, HelpContextSettings);
    m_scale = zvp::ScaleFormToFont(this);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    connect(m_ui->OK, &QPushButton::clicked, this, &SettingsDialog::OKClick);
    FormCreate();
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::FormCreate()
{
    // The form starts out with the defaults, so that the program can still reach the print shop
    // with the deployment values when the store cannot be read.
    m_values = TSettings::Defaults();
    PutValues(m_values);
    LoadFromStore();
}

QWidget *SettingsDialog::ControlOf(Row row) const
{
    QWidget *const controls[RowCount] = {EOwner, EOwnEmail, EServer1, EServer2, EUser, EPass, CBDebug, EPort};
    return controls[row];
}

// Row 6 is the only row that is not text in its control: "1" checks the box, anything else
// clears it.
void SettingsDialog::PutValues(const TSettings &values)
{
    for (int i = 0; i < RowCount; ++i) {
        QWidget *c = ControlOf(Row(i));
        if (auto *box = qobject_cast<QCheckBox *>(c))
            box->setChecked(values.text(Row(i)) == QLatin1String("1"));
        else if (auto *edit = qobject_cast<QLineEdit *>(c))
            edit->setText(values.text(Row(i)));
    }
}

TSettings SettingsDialog::ValuesFromControls() const
{
    TSettings values = m_values; // the deployment file's own keys are not in the form
    for (int i = 0; i < RowCount; ++i) {
        QWidget *c = ControlOf(Row(i));
        if (auto *box = qobject_cast<QCheckBox *>(c))
            values.setText(Row(i), box->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
        else if (auto *edit = qobject_cast<QLineEdit *>(c))
            values.setText(Row(i), edit->text());
    }
    return values;
}

void SettingsDialog::setValues(const TSettings &values)
{
    m_values = values;
    PutValues(values);
}

void SettingsDialog::done(int result)
{
    if (result != QDialog::Accepted)
        PutValues(m_values);
    QDialog::done(result);
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A window restored by the system is not a new showing: what the user typed stays.
    if (!event->spontaneous())
        FormShow();
}

void SettingsDialog::FormShow()
{
    for (QLineEdit *hidden : { EServer1, EServer2, EUser, EPass })
        hidden->setEnabled(false);
    LoadFromStore();
    EOwner->setFocus();
}

void SettingsDialog::LoadFromStore()
{
    TSettings values = ValuesFromControls();
    const QString error = values.LoadFromStore();
    setValues(values);
    if (!error.isEmpty())
        zvp::ShowErrorBox(this, error);
}

void SettingsDialog::SaveToStore()
{
    ValuesFromControls().SaveToStore();
}

void SettingsDialog::OKClick()
{
    setResult(QDialog::Accepted);
    QString message;
    if (EOwner->text().isEmpty())
        message = QStringLiteral("Nazwa użytkownika (firma) nie może być pusta!");
    else if (EOwnEmail->text().isEmpty())
        message = QStringLiteral("Adres e-mail użytkownika nie może być pusty!");
    else if (!EOwnEmail->text().contains(QLatin1Char('@')))
        message = QStringLiteral("Taki adres e-mail nie istnieje!");
    if (!message.isEmpty()) {
        zvp::ShowPlainBox(this, message);
        setResult(0); // the dialog stays open
        return;
    }
    SaveToStore();
    m_values = ValuesFromControls();
    done(QDialog::Accepted);
}

#pragma once

// What the settings-dialog tests share (tst_settingsdialog.cpp, tst_settingsdialogok.cpp): the
// rows of the settings table and their defaults, a full set of stored values, the dialog's
// controls row by row, a log of the message boxes, and a private settings store emptied
// before each test.
#include "ui/MessageBoxes.h"
#include "platform/SettingsStore.h"
#include "settings/SettingsDialog.h"
#include "support/ModalWatcher.h"
#include "support/TempSettings.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPoint>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <QAbstractButton>
#include <QLabel>
#include <cmath>

#include <sys/stat.h>

namespace {
// Names of the rows, in the order of the settings table.
const QStringList rowNames{ "Firma", "Email", "Ftp1", "Ftp2", "Login", "Pass", "Debug", "Port" };

inline QStringList defaults()
{
    return { QString(), QString(), TempSettings::deployFtp1(), TempSettings::deployFtp2(),
             QStringLiteral("klient"), TempSettings::deployPass(), QStringLiteral("0"),
             QStringLiteral("20021") };
}

// A full set of stored values, every one different from its default and from the markers.
inline QVariantMap fullStore()
{
    return { { "Firma", "Firma, S.A." }, { "Email", "biuro@firma.pl" }, { "Ftp1", "ftp.a.test" },
             { "Ftp2", "ftp.b.test" },   { "Login", "inny" },           { "Pass", "tajne12" },
             { "Debug", "0" },           { "Port", "21" } };
}

inline QList<QLineEdit *> edits(const SettingsDialog &d)
{
    return { d.EOwner, d.EOwnEmail, d.EServer1, d.EServer2, d.EUser, d.EPass, nullptr, d.EPort };
}

// What the controls hold, row by row ("1"/"0" for the check box).
inline QStringList controls(const SettingsDialog &d)
{
    QStringList texts;
    const QList<QLineEdit *> e = edits(d);
    for (int row = 0; row < rowNames.size(); ++row)
        texts << (e[row] ? e[row]->text() : (d.CBDebug->isChecked() ? QStringLiteral("1") : QStringLiteral("0")));
    return texts;
}

inline void setControl(SettingsDialog &d, const QString &name, const QString &text)
{
    const int row = int(rowNames.indexOf(name));
    if (row == SettingsDialog::RowDebug)
        d.CBDebug->setChecked(text == QLatin1String("1"));
    else
        edits(d)[row]->setText(text);
}

inline QPushButton *button(SettingsDialog &d, const char *name)
{
    return d.findChild<QPushButton *>(QLatin1String(name));
}

// Answers every message box that appears while it lives, noting how the box looked; leaves other
// windows alone.
struct BoxLog
{
    QStringList texts;
    QList<QMessageBox::Icon> icons;
    QList<QMessageBox::StandardButtons> buttons;
    QStringList titles;
    QList<int> helpContexts;
    ModalWatcher watcher;

    BoxLog()
    {
        watcher.setHandler([this](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                texts << box->text();
                icons << box->icon();
                buttons << box->standardButtons();
                titles << box->windowTitle();
                helpContexts << zvp::helpContextOf(box);
                box->accept();
            } else {
                watcher.leaveOpen(modal); // the settings dialog, which the test drives itself
            }
        });
    }
};
} // namespace

class SettingsDialogTestFixture : public QObject
{
protected:
    void initTestCase();
    void init();

    std::unique_ptr<TempSettings> m_settings;
};

inline void SettingsDialogTestFixture::initTestCase()
{
    m_settings = std::make_unique<TempSettings>();
    QVERIFY(m_settings->isValid());
}

inline void SettingsDialogTestFixture::init()
{
    m_settings->clear();
}

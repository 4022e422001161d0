/*
 * Builds the application's message boxes and keeps a widget's help context number as a dynamic
 * property on it. The boxes share prepareBox for caption, text and icon; showBox and AskToSave
 * then block in exec, while OpenErrorBox returns at once.
 */
#include "ui/MessageBoxes.h"

#include <QMessageBox>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

namespace zvp {

namespace {
constexpr const char *helpContextProperty = "zvpHelpContext";

void prepareBox(QMessageBox &box, const QString &text, QMessageBox::Icon icon, int helpContext)
{
    box.setIcon(icon);
    box.setWindowTitle(ApplicationTitle());
    box.setText(boxText(text));
    box.setStandardButtons(QMessageBox::Ok);
    // Shows text such as "<b>" literally instead of letting Qt detect it as rich text.
    box.setTextFormat(Qt::PlainText);
    // Zero leaves the property unset, so helpContextOf goes on to the box's parent; a stored 0
    // would be valid and end the search there.
    if (helpContext)
        setHelpContext(&box, helpContext);
}

void showBox(QWidget *parent, const QString &text, QMessageBox::Icon icon, int helpContext)
{
    QMessageBox box(parent);
    prepareBox(box, text, icon, helpContext);
    box.exec();
}
} // namespace

QString ApplicationTitle()
{
    return QStringLiteral("ZUVERAK Radudiri");
}

void setHelpContext(QWidget *widget, int context)
{
    widget->setProperty(helpContextProperty, context);
}

int helpContextOf(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(helpContextProperty);
        if (v.isValid())
            return v.toInt();
    }
    return 0;
}

QString boxText(const QString &text)
{
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return t;
}

void ShowErrorBox(QWidget *parent, const QString &text)
{
    showBox(parent, text, QMessageBox::Critical, HelpContextErrorBox);
}

QMessageBox *OpenErrorBox(QWidget *parent, const QString &text)
{
    auto *box = new QMessageBox(parent);
    prepareBox(*box, text, QMessageBox::Critical, HelpContextErrorBox);
    // Needs a box on the heap; the returned pointer is valid only until the box closes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    return box;
}

void ShowPlainBox(QWidget *parent, const QString &text)
{
    showBox(parent, text, QMessageBox::NoIcon, 0);
}

SaveAnswer AskToSave(QWidget *parent, const QString &text)
{
    QMessageBox box(parent);
    prepareBox(box, text, QMessageBox::Question, 0);
    box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    // button() finds only buttons already in the box, so labels are set after the new set has
    // replaced prepareBox's OK.
    box.button(QMessageBox::Save)->setText(QStringLiteral("Zapisz"));
    box.button(QMessageBox::Discard)->setText(QStringLiteral("Nie zapisuj"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Anuluj"));
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    if (box.clickedButton() == box.button(QMessageBox::Save))
        return SaveAnswer::Save;
    if (box.clickedButton() == box.button(QMessageBox::Discard))
        return SaveAnswer::Discard;
    // Any other way out counts as Cancel, so Discard is returned only when that button was chosen.
    return SaveAnswer::Cancel;
}

} // namespace zvp

#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace zvp {

// Help contexts: every window carries one; F1 asks the help hook for its topic.
constexpr int HelpContextErrorBox = 1000;
void setHelpContext(QWidget *widget, int context);
// The context of `widget` or of the nearest parent that has one; 0 when none has.
int helpContextOf(const QWidget *widget);

// The application's title, "ZUVERAK Radudiri", which the program's message boxes carry as their
// caption. It is kept apart from Qt's application display name on purpose: on X11 Qt appends
// that name to every window title ("Ustawienia — ZUVERAK Radudiri"), and each window's title
// must read exactly its caption.
QString ApplicationTitle();

// The program's error box: critical icon, one OK button, help context 1000, the application's
// title as caption. Texts use CR LF between lines as the program writes them; they are shown
// with plain line breaks.
void ShowErrorBox(QWidget *parent, const QString &text);
// The same box shown without waiting: application-modal, deleted when it closes; the caller
// connects to its `finished` signal.
QMessageBox *OpenErrorBox(QWidget *parent, const QString &text);

// A plain message box: no icon, one OK button, the application's title as caption.
void ShowPlainBox(QWidget *parent, const QString &text);

// "Zapisz" / "Nie zapisuj" / "Anuluj" for changes that would be dropped; Enter saves, Esc (or the
// close box) cancels.
enum class SaveAnswer { Save, Discard, Cancel };
SaveAnswer AskToSave(QWidget *parent, const QString &text);

// The text as a box shows it (CR LF -> LF).
QString boxText(const QString &text);

} // namespace zvp

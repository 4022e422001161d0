#pragma once

#include "order/Order.h"
#include "order/OrderSender.h"
#include "settings/Settings.h"
#include "transfer/DesktopNotice.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class FileExistsDialog;
class TransferProgressBar;
namespace Ui { class TransferDialog; }

// The transfer dialog: the view of one order's sending (TOrderSender). It shows the figures, the
// status and the FTP trace as the sender says them, answers the sender's questions with the
// file-exists dialog and error boxes, and forwards "Przerwij".
class TransferDialog : public QDialog, private TOrderQuestions
{
    Q_OBJECT
public:
    explicit TransferDialog(QWidget *parent = nullptr);
    ~TransferDialog() override;

    // Sends `order` with `settings` (TOrderSender::Send). An order that cannot be sent gets the
    // reason in an error box, and the dialog is not shown; otherwise it runs modally. The sender
    // works on `order` itself: the entries' states and sizes and the order directory are written
    // into it as the send goes, and entryChanged follows each change. Returns the modal result.
    int RunTransfer(const TSettings &settings, TOrder &order);

    // The dialog that asks what to do with a file that exists on the server (without one, the
    // transfer dialog makes its own).
    void setExistsDialog(FileExistsDialog *dialog) { m_exists = dialog; }
    FileExistsDialog *existsDialog() const { return m_exists; }

    // The form's controls (TransferDialog.ui) and the sender it shows.
    QLabel *PanelStan = nullptr;
    QLabel *LRazemRozmiar = nullptr;
    QLabel *LWyslanoRozmiar = nullptr;
    QLabel *LPozostajeRozmiar = nullptr;
    QLabel *LCzasDoKonca = nullptr;
    QLabel *LNazwaPliku = nullptr;
    TransferProgressBar *ProgFile = nullptr;
    TransferProgressBar *ProgAll = nullptr;
    QPushButton *Przerwij = nullptr;
    QPlainTextEdit *MemoDebug = nullptr;
    TOrderSender *Sender = nullptr;

    // Where the notice of an order that ended unseen goes (tests give a private bus).
    void setNoticeBus(const NoticeChannel &bus) { m_noticeBus = bus; }

    // The text of the status line, without its leading spaces.
    QString StatusText() const;

    // The connection is opened this long after the dialog was asked to send: the dialog is on
    // the screen first.
    static constexpr int StartDelay = 100; // ms
    // Progress (the bars at once; the labels follow at most RefreshInterval later).
    static constexpr int RefreshInterval = 40; // ms
    // Without the trace switch the memo lies outside the dialog and keeps only the trace's last
    // lines (at least HiddenTraceLines, at most twice as many): a line for every command and
    // reply of every file would grow it by kilobytes per file, in an order of thousands of
    // files, for nobody to see. With the switch on it keeps every line.
    static constexpr int HiddenTraceLines = 1000;
    // Writes the current figures and trace lines to the screen now.
    void ShowFigures();

Q_SIGNALS:
    // An entry of the order being sent changed its state or size; the order holds the change.
    void entryChanged(int index);

public Q_SLOTS:
    // The close box (and Escape) act like "Przerwij": a session never runs on without its window.
    void reject() override;

private:
    enum class ButtonRole { Abort, Close };

    // TOrderQuestions
    void AskFileExists(const QString &name, qint64 serverSize, qint64 localSize) override;
    void ShowError(const QString &text) override;

    void PrzerwijClick();
    void SenderEnded(TOrderSender::Outcome outcome);
    void FiguresChanged();
    void Status(const QString &text);
    void SetButton(const QString &caption, ButtonRole role, int modalResult, bool enabled);
    void ButtonClicked();
    void RestoreCursor();
    void ScheduleRefresh();
    void Trace(const QString &line);
    void KeepHiddenTrace();
    void SetTitle(const QString &title);
    NoticeChannel NoticeBus() const;
    void ShowTitle();
    FileExistsDialog *ExistsDialog();

    std::unique_ptr<Ui::TransferDialog> ui;
    ButtonRole m_buttonRole = ButtonRole::Abort;
    int m_buttonResult = QDialog::Rejected;
    bool m_running = false;
    bool m_aborted = false;
    bool m_cursorSet = false;
    std::optional<NoticeChannel> m_noticeBus; // none: the desktop's own, when there is a notice
    QString m_title;                // the title without the order's percentage
    QString m_fileName;             // the file being handled, for LNazwaPliku
    bool m_timeLabelFinal = false;  // "Zakończono" or "Zatrzymano" is shown
    QElapsedTimer m_sinceShown;
    QTimer m_refreshTimer;
    QStringList m_pendingTrace;
    QStringList m_hiddenTrace;      // what the memo holds while the trace switch is off
    bool m_memoFollows = true;      // the memo shows the trace's last line
    bool m_traceShown = false;      // the trace switch of the running send: the memo is seen
    FileExistsDialog *m_exists = nullptr;
    TStoredOwedEndMarkers m_owedEndMarkers;
};

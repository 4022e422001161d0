#include "transfer/TransferDialog.h"

#include "transfer/DesktopNotice.h"

#include "order/TransferProgress.h"
#include "ui/MessageBoxes.h"
#include "transfer/TransferProgressBar.h"
#include "transfer/FileExistsDialog.h"
#include "ui_TransferDialog.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace {
const QColor BarColor(240, 251, 255);
constexpr int PlainWidth = 485;  // the trace memo lies beyond the right edge
constexpr int TraceWidth = 851;  // the trace memo is visible at the right
constexpr int FormHeight = 308;
} // namespace

TransferDialog::TransferDialog(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::TransferDialog>())
{
    ui->setupUi(this);
    PanelStan = ui->PanelStan;
    LRazemRozmiar = ui->LRazemRozmiar;
    LWyslanoRozmiar = ui->LWyslanoRozmiar;
    LPozostajeRozmiar = ui->LPozostajeRozmiar;
    LCzasDoKonca = ui->LCzasDoKonca;
    LNazwaPliku = ui->LNazwaPliku;
    ProgFile = ui->ProgFile;
    ProgAll = ui->ProgAll;
    Przerwij = ui->Przerwij;
    MemoDebug = ui->MemoDebug;

    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(PlainWidth, FormHeight);
    zvp::setHelpContext(this, 200);
    QFont timeFont = LCzasDoKonca->font();
    timeFont.setPixelSize(16);
    LCzasDoKonca->setFont(timeFont);
    ProgFile->setProgColor(BarColor);
    ProgAll->setProgColor(BarColor);
    ProgFile->setMax(100);
    ProgFile->setPosition(0);
    ProgAll->setMax(100);
    ProgAll->setPosition(0);

    connect(Przerwij, &QPushButton::clicked, this, &TransferDialog::ButtonClicked);
    // The memo follows the trace, its last line in sight, unless the reader scrolled back in it
    // (until they scroll to its end again). The edit's own following misses lines that come
    // while it is hidden and ranges that grow after the lines came (a scroll bar appearing).
    QScrollBar *memoBar = MemoDebug->verticalScrollBar();
    connect(memoBar, &QScrollBar::valueChanged, this,
            [this, memoBar](int value) { m_memoFollows = value >= memoBar->maximum(); });
    connect(memoBar, &QScrollBar::rangeChanged, this, [this, memoBar](int, int maximum) {
        if (m_memoFollows)
            memoBar->setValue(maximum);
    });
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &TransferDialog::ShowFigures);

    Sender = new TOrderSender(this);
    Sender->setQuestions(this);
    Sender->setOwedEndMarkers(&m_owedEndMarkers);
    Sender->setStartDelay(StartDelay);
    connect(Sender, &TOrderSender::status, this, &TransferDialog::Status);
    connect(Sender, &TOrderSender::trace, this, &TransferDialog::Trace);
    connect(Sender, &TOrderSender::figuresChanged, this, &TransferDialog::FiguresChanged);
    // The final state is shown as soon as the outcome is known; the QUIT that closes the
    // connection afterwards changes nothing that the dialog shows.
    connect(Sender, &TOrderSender::outcomeKnown, this, &TransferDialog::SenderEnded);
    connect(Sender, &TOrderSender::orderDirEntered, this, [this](const QString &name) {
        RestoreCursor();
        SetTitle(QStringLiteral("Transfer plików - ") + name);
    });
    connect(Sender, &TOrderSender::abortableChanged, this, [this](bool abortable) {
        if (m_buttonRole == ButtonRole::Abort)
            Przerwij->setEnabled(abortable);
    });
    connect(Sender, &TOrderSender::fileStarted, this, [this](const QString &name) {
        m_fileName = name;
        FiguresChanged(); // the file's bar starts again from nothing
    });
    connect(Sender, &TOrderSender::uploadStarted, this, [this](qint64 size, qint64 resumeAt) {
        ProgFile->setMax(BarMax(size));
        ProgFile->SetProgress(BarValue(resumeAt));
    });
    connect(Sender, &TOrderSender::entryChanged, this, &TransferDialog::entryChanged);
}

TransferDialog::~TransferDialog()
{
    Sender->setQuestions(nullptr);
    Sender->setOwedEndMarkers(nullptr);
    disconnect(Sender, nullptr, this, nullptr);
}

// ---- Entry, status and the button --------------------------------------------------------

int TransferDialog::RunTransfer(const TSettings &settings, TOrder &order)
{
    if (m_running)
        return QDialog::Rejected; // a send is already on its way
    // The last order's connection may still be closing (its QUIT unanswered): it is cut before
    // anything of it could reach the new send's view.
    Sender->FinishClosing();
    // The dialog as a new send starts; nothing of it is seen when the order is refused.
    m_running = true;
    m_aborted = false;
    m_timeLabelFinal = false;
    MemoDebug->clear();
    m_traceShown = settings.Trace;
    m_pendingTrace.clear();
    m_hiddenTrace.clear();
    m_memoFollows = true;
    setFixedSize(settings.Trace ? TraceWidth : PlainWidth, FormHeight);
    SetTitle(QStringLiteral("Transfer plików"));
    m_fileName.clear();
    LNazwaPliku->clear();
    ProgFile->SetProgress(0);
    SetButton(QStringLiteral("Przerwij"), ButtonRole::Abort, QDialog::Rejected, false);

    const QString refusal = Sender->Send(order, settings);
    if (!refusal.isEmpty()) {
        m_running = false;
        zvp::ShowErrorBox(parentWidget(), refusal);
        return QDialog::Rejected;
    }
    // The connection is opened once the dialog is on the screen (StartDelay): the totals and the
    // status are there from its first paint.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    m_cursorSet = true;
    ShowFigures();

    const int result = exec();

    RestoreCursor();
    ShowFigures();
    m_running = false;
    return result;
}

QString TransferDialog::StatusText() const
{
    return PanelStan->text().mid(3);
}

void TransferDialog::Status(const QString &text)
{
    PanelStan->setText(QStringLiteral("   ") + text);
}

void TransferDialog::SetButton(const QString &caption, ButtonRole role, int modalResult, bool enabled)
{
    Przerwij->setText(caption);
    m_buttonRole = role;
    m_buttonResult = modalResult;
    Przerwij->setEnabled(enabled);
}

void TransferDialog::ButtonClicked()
{
    if (m_buttonRole == ButtonRole::Abort)
        PrzerwijClick();
    else
        done(m_buttonResult);
}

// A second close while an aborted session still closes its connection closes the dialog at once:
// since Abort the sender touches the order no more.
void TransferDialog::reject()
{
    if (!m_running || m_aborted || m_buttonRole == ButtonRole::Close) {
        QDialog::reject();
        return;
    }
    // While the button still aborts, closing the window is the same as clicking it, also in the
    // phases in which the button itself is not enabled yet (connecting, logging in).
    PrzerwijClick();
}

void TransferDialog::RestoreCursor()
{
    if (m_cursorSet) {
        QGuiApplication::restoreOverrideCursor();
        m_cursorSet = false;
    }
}

void TransferDialog::PrzerwijClick()
{
    ProgFile->SetProgress(0);
    Przerwij->setEnabled(false);
    m_aborted = true;
    // The outcome is known when Abort returns, also while the connection still closes (the
    // sender ends it by itself): the dialog closes now.
    Sender->Abort();
    ShowFigures();
    done(QDialog::Rejected);
}

NoticeChannel TransferDialog::NoticeBus() const
{
    return m_noticeBus ? *m_noticeBus : DefaultNoticeChannel();
}

void TransferDialog::SenderEnded(TOrderSender::Outcome outcome)
{
    RestoreCursor();
    ShowTitle();
    // A customer gone back to other work learns that the order has ended (Przerwij was pressed
    // in this window: nothing to tell).
    if (!isActiveWindow() && outcome != TOrderSender::Outcome::Aborted && outcome != TOrderSender::Outcome::None) {
        const QString dir = Sender->OrderDirName();
        if (outcome == TOrderSender::Outcome::Completed)
            ShowDesktopNotice(QStringLiteral("Zlecenie wysłane"),
                              QStringLiteral("Zlecenie %1 zostało wysłane w całości.").arg(dir), NoticeBus());
        else
            ShowDesktopNotice(QStringLiteral("Zlecenie nie zostało wysłane"),
                              (dir.isEmpty() ? QString() : QStringLiteral("Zlecenie %1: ").arg(dir)) + StatusText()
                                  + QStringLiteral(". Szczegóły w oknie transferu."),
                              NoticeBus());
    }
    switch (outcome) {
    case TOrderSender::Outcome::Completed:
        ShowFigures();
        LCzasDoKonca->setText(QStringLiteral("Zakończono"));
        m_timeLabelFinal = true;
        SetButton(QStringLiteral("OK"), ButtonRole::Close, QDialog::Accepted, true);
        break;
    case TOrderSender::Outcome::UploadFailed:
    case TOrderSender::Outcome::Incomplete:
        LCzasDoKonca->setText(QStringLiteral("Zatrzymano"));
        m_timeLabelFinal = true;
        SetButton(QStringLiteral("Zamknij"), ButtonRole::Close, QDialog::Accepted, true);
        break;
    case TOrderSender::Outcome::ConnectFailed:
        SetButton(QStringLiteral("Zamknij"), ButtonRole::Abort, QDialog::Rejected, true);
        break;
    case TOrderSender::Outcome::Aborted:
    case TOrderSender::Outcome::None:
        ShowFigures();
        if (isVisible())
            done(QDialog::Rejected);
        break;
    }
}

// ---- The sender's questions ----------------------------------------------------------------

FileExistsDialog *TransferDialog::ExistsDialog()
{
    if (!m_exists)
        m_exists = new FileExistsDialog(this);
    return m_exists;
}

// The question is shown and this returns: the customer answers while the dialog's own event loop
// runs, not in a loop nested inside the engine's event that asked.
void TransferDialog::AskFileExists(const QString &name, qint64 serverSize, qint64 localSize)
{
    FileExistsDialog *dialog = ExistsDialog();
    // A copy of a file that has changed since it was sent (or that differs from it) is not
    // continued by a mere OK: appending would join the start of one version to the end of another.
    if (Sender->AskingAboutOtherCopy())
        dialog->setWyborItemIndex(1);
    connect(
        dialog, &FileExistsDialog::answered, this, [this](TExistsChoice choice) { Sender->AnswerFileExists(choice); },
        Qt::SingleShotConnection);
    dialog->Ask(name, serverSize, localSize);
}

void TransferDialog::ShowError(const QString &text)
{
    ShowFigures();
    QMessageBox *box = zvp::OpenErrorBox(this, text);
    connect(box, &QDialog::finished, this, [this] { Sender->ErrorShown(); });
}

// ---- Figures and trace ---------------------------------------------------------------------

// The bars follow at once; a file's bar counts the bytes of the running upload.
void TransferDialog::FiguresChanged()
{
    ProgAll->setMax(BarMax(Sender->TotalBytes()));
    ProgAll->SetProgress(BarValue(Sender->DoneBytes()));
    ProgFile->SetProgress(BarValue(Sender->FileDone()));
    ScheduleRefresh();
}

// The labels and the trace are rewritten at most every RefreshInterval: an upload reports
// every 32 KB block, far more often than anyone can read.
void TransferDialog::ScheduleRefresh()
{
    if (m_refreshTimer.isActive())
        return;
    const qint64 since = m_sinceShown.isValid() ? m_sinceShown.elapsed() : RefreshInterval;
    if (since >= RefreshInterval)
        ShowFigures();
    else
        m_refreshTimer.start(int(RefreshInterval - since));
}

void TransferDialog::ShowFigures()
{
    m_refreshTimer.stop();
    m_sinceShown.start();
    const qint64 total = Sender->TotalBytes();
    const qint64 done = Sender->DoneBytes();
    if (!m_timeLabelFinal)
        LCzasDoKonca->setText(TimeLeftText(Sender->SecondsLeft()));
    if (LNazwaPliku->text() != m_fileName)
        LNazwaPliku->setText(m_fileName);
    LRazemRozmiar->setText(BytesLabelText(total)); // a file sent may have changed its size
    LWyslanoRozmiar->setText(BytesLabelText(done));
    // A file that grows while it is sent is counted at its new size only when it has gone.
    LPozostajeRozmiar->setText(BytesLabelText(qMax<qint64>(0, total - done)));
    ShowTitle();
    if (!m_pendingTrace.isEmpty()) {
        if (m_traceShown)
            MemoDebug->appendPlainText(m_pendingTrace.join(QLatin1Char('\n')));
        else
            KeepHiddenTrace();
        m_pendingTrace.clear();
        // The text cursor stays at the end while the memo follows: a hidden edit shows its
        // cursor's line when it is shown again.
        if (m_memoFollows)
            MemoDebug->moveCursor(QTextCursor::End);
    }
}

// The memo that nobody sees holds the trace's last lines, HiddenTraceLines to twice as many: once
// it would hold more, it is written anew with the last HiddenTraceLines. A rewrite now and then
// costs no more than appending; cutting the oldest lines out of the memo instead (the edit lays
// itself out again) made an order of 10,000 files a fifth slower.
void TransferDialog::KeepHiddenTrace()
{
    m_hiddenTrace << m_pendingTrace;
    if (m_hiddenTrace.size() <= 2 * HiddenTraceLines) {
        MemoDebug->appendPlainText(m_pendingTrace.join(QLatin1Char('\n')));
        return;
    }
    m_hiddenTrace.remove(0, m_hiddenTrace.size() - HiddenTraceLines);
    const bool follows = m_memoFollows; // the new text puts the memo's scroll bar back at the top
    MemoDebug->setPlainText(m_hiddenTrace.join(QLatin1Char('\n')));
    m_memoFollows = follows;
}

void TransferDialog::SetTitle(const QString &title)
{
    m_title = title;
    ShowTitle();
}

// While the order goes, its percentage leads the title, so that the taskbar shows how far it is
// when the dialog is not in front; at the end the title is the dialog's own again.
void TransferDialog::ShowTitle()
{
    const qint64 total = Sender->TotalBytes();
    if (!Sender->Running() || Sender->OutcomeKnown() || total <= 0) {
        setWindowTitle(m_title);
        return;
    }
    setWindowTitle(QStringLiteral("%1% - ").arg(OrderPercent(Sender->DoneBytes(), total)) + m_title);
}

void TransferDialog::Trace(const QString &line)
{
    m_pendingTrace << line;
    ScheduleRefresh();
}

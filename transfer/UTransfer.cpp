#include "transfer/UTransfer.h"

#include "app/UFiles.h"
#include "ftp/FtpClient.h"
#include "platform/CodePage.h"
#include "platform/MessageBoxes.h"
#include "platform/SettingsStore.h"
#include "transfer/MKComp.h"
#include "transfer/OrderManifest.h"
#include "transfer/TransferProgress.h"
#include "transfer/UIstnieje.h"
#include "ui_UTransfer.h"

#include <QBuffer>
#include <QCheckBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextDocument>
#include <QTreeWidget>

namespace {
const QString RootDirName = QStringLiteral("zamowienia");
const QColor BarColor(240, 251, 255);
constexpr int PlainWidth = 485;  // the trace memo lies beyond the right edge
constexpr int TraceWidth = 851;  // the trace memo is visible at the right
constexpr int FormHeight = 308;

QString ConnectErrorText(TConnectError kind)
{
    switch (kind) {
    case ceNoResponse: return QStringLiteral("nie odpowiada");
    case ceUserRejected: return QStringLiteral("nie akceptuje nazwy");
    case cePasswordRejected: return QStringLiteral("nie akceptuje hasła");
    case ceTypeRejected: return QStringLiteral("nie akceptuje typu połączenia");
    case ceOrderDirRejected: return QStringLiteral("nie akceptuje identyfikatora zlecenia");
    case ceRootDirRejected: return QStringLiteral("nie akceptuje katalogu zleceń");
    case ceTlsNotOffered:
        return QStringLiteral("nie oferuje połączenia szyfrowanego (TLS).\r\n"
                              "Ze względów bezpieczeństwa zamówienie nie zostało wysłane. "
                              "Prosimy o kontakt z drukarnią.");
    case ceTlsUnverified:
        return QStringLiteral("nie przeszedł weryfikacji: nie można potwierdzić, że jest to serwer drukarni.\r\n"
                              "Ze względów bezpieczeństwa zamówienie nie zostało wysłane. "
                              "Prosimy o kontakt z drukarnią.");
    case ceTlsRequiredByServer:
        return QStringLiteral("wymaga połączenia szyfrowanego (TLS), które w tej instalacji programu "
                              "nie jest włączone.\r\nProsimy o kontakt z drukarnią.");
    }
    return {};
}
} // namespace

TTransfer::TTransfer(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::TTransfer>())
{
    ui->setupUi(this);
    PanelStan = ui->PanelStan;
    LRazemRozmiar = ui->LRazemRozmiar;
    LWyslanoRozmiar = ui->LWyslanoRozmiar;
    LPozostajeRozmiar = ui->LPozostajeRozmiar;
    LCzasDoKonca = ui->LCzasDoKonca;
    ENazwaPliku = ui->ENazwaPliku;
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

    StartTimer = new QTimer(this);
    StartTimer->setInterval(100);
    StartTimer->setSingleShot(false);
    connect(StartTimer, &QTimer::timeout, this, &TTransfer::StartTimerTimer);
    TransferTimer = new QTimer(this);
    TransferTimer->setInterval(100);
    connect(TransferTimer, &QTimer::timeout, this, &TTransfer::TransferTimerTimer);
    connect(Przerwij, &QPushButton::clicked, this, &TTransfer::ButtonClicked);

    m_abortGrace.setSingleShot(true);
    connect(&m_abortGrace, &QTimer::timeout, this, [this] { m_graceOver = true; });
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &TTransfer::ShowFigures);

    FtpC = new TFtpClient(this);
    FtpC->setTimeout(15);
    FtpC->setPort(QStringLiteral("20021"));
    FtpC->setBinary(true);
    FtpC->setShareMode(ftpShareExclusive);
    FtpC->setOptions(ftpAcceptLF);
    FtpC->setConnectionType(ftpDirect);
    FtpC->setLocalAddr(QStringLiteral("0.0.0.0"));
    FtpC->setCodePage(0);
    FtpC->setLanguage(QStringLiteral("EN"));
    FtpC->setBandwidthLimit(10000);
    FtpC->setBandwidthSampling(1000);
    FtpC->OnDisplay = [this](QObject *s, QString &m) { FtpCDisplay(s, m); };
    FtpC->OnRequestDone = [this](QObject *s, TFtpRequest r, quint16 e) { FtpCRequestDone(s, r, e); };

    FormCreate();
}

TTransfer::~TTransfer()
{
    // The client reports into this dialog; it must not outlive the handlers' target.
    FtpC->OnDisplay = nullptr;
    FtpC->OnRequestDone = nullptr;
    FtpC->OnProgress64 = nullptr;
    if (FtpC->EngineState() != ftpStIdle && FtpC->EngineState() != ftpStClosed)
        FtpC->AbortSession();
    FtpC->setTransferStream(nullptr);
}

void TTransfer::FormCreate()
{
    TotalBytes = 0;
    SentBytes = 0;
    CurrentItem = nullptr;
    SessionOpen = false;
    ProgFile->setMax(100);
    ProgFile->setPosition(0);
    ProgAll->setMax(100);
    ProgAll->setPosition(0);
}

// ---- Entry, status and the button --------------------------------------------------------

int TTransfer::RunTransfer(const TSettings &settings, QTreeWidget *fileList, QPlainTextEdit *note,
                           QString &orderDirName)
{
    if (m_running)
        return QDialog::Rejected; // a send is already on its way
    InitTotals(fileList);
    FileList = fileList;
    NoteLines = note;
    m_settings = settings;
    FtpC->setHostName(settings.Ftp1);
    FtpC->setPort(settings.Port);
    FtpC->setUserName(settings.Login);
    FtpC->setPassWord(settings.Password);
    FtpC->setSecureMode(settings.TlsRequired ? ftpSecureExplicitTls : ftpSecureNone);
    FtpC->setTlsFingerprint(settings.TlsFingerprint);
    OrderDirName = orderDirName;
    if (!NextFileToSend() && !EndMarkerOwed(OrderDirName)) {
        zvp::ShowErrorBox(parentWidget(), QStringLiteral("Nie ma plików do wysłania!"));
        return QDialog::Rejected;
    }
    // Every name goes into start.txt and into commands: one that cannot is found before
    // anything of the order reaches the server.
    const QString nameProblem = NameProblem();
    if (!nameProblem.isEmpty()) {
        zvp::ShowErrorBox(parentWidget(), nameProblem);
        return QDialog::Rejected;
    }

    m_running = true;
    m_aborted = false;
    m_graceOver = false;
    CurrentItem = nullptr;
    SessionOpen = false;
    m_phase = Phase::Connecting;
    // A connection left over from an earlier order (it should not exist) would refuse Open.
    if (FtpC->ControlSocketOpen() || !EngineReady())
        FtpC->AbortSession();
    FtpC->setTransferStream(nullptr);
    EndMarkerStream.reset(); // of an earlier order that was interrupted while it went

    MemoDebug->clear();
    m_pendingTrace.clear();
    setFixedSize(settings.Trace ? TraceWidth : PlainWidth, FormHeight);
    setWindowTitle(QStringLiteral("Transfer plików"));
    m_fileName.clear();
    ENazwaPliku->clear();
    m_freshDirectory = false;
    m_storedNames.clear();
    Status(QStringLiteral("Nawiązywanie połączenia"));
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    m_cursorSet = true;
    SetButton(QStringLiteral("Przerwij"), ButtonRole::Abort, QDialog::Rejected, false);
    FtpC->OnProgress64 = nullptr;
    FtpC->OnRequestDone = [this](QObject *s, TFtpRequest r, quint16 e) { FtpCRequestDone(s, r, e); };

    const int result = exec();

    StartTimer->stop();
    if (m_cursorSet) {
        QGuiApplication::restoreOverrideCursor();
        m_cursorSet = false;
    }
    ShowFigures();
    m_phase = Phase::Idle;
    m_running = false;
    orderDirName = OrderDirName;
    return result;
}

QString TTransfer::StatusText() const
{
    return PanelStan->text().mid(3);
}

void TTransfer::Status(const QString &text)
{
    PanelStan->setText(QStringLiteral("   ") + text);
}

void TTransfer::SetButton(const QString &caption, ButtonRole role, int modalResult, bool enabled)
{
    Przerwij->setText(caption);
    m_buttonRole = role;
    m_buttonResult = modalResult;
    Przerwij->setEnabled(enabled);
}

void TTransfer::ButtonClicked()
{
    if (m_buttonRole == ButtonRole::Abort)
        PrzerwijClick();
    else
        done(m_buttonResult);
}

void TTransfer::reject()
{
    if (!m_running || m_aborted || m_buttonRole == ButtonRole::Close) {
        QDialog::reject();
        return;
    }
    // While the button still aborts, closing the window is the same as clicking it, also in the
    // phases in which the button itself is not enabled yet (connecting, logging in).
    PrzerwijClick();
}

void TTransfer::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // FormShow: once the dialog is on the screen the session starts (not when it comes back
    // from being minimised).
    if (!event->spontaneous() && m_phase == Phase::Connecting && !m_aborted)
        StartTimer->start();
}

// ---- The session -------------------------------------------------------------------------

void TTransfer::StartTimerTimer()
{
    StartTimer->stop();
    if (m_aborted)
        return;
    const bool open = OpenSession();
    if (m_cursorSet) {
        QGuiApplication::restoreOverrideCursor();
        m_cursorSet = false;
    }
    if (!open) {
        if (m_aborted)
            return;
        m_phase = Phase::Ended;
        Status(QStringLiteral("Błąd transmisji"));
        SetButton(QStringLiteral("Zamknij"), ButtonRole::Abort, QDialog::Rejected, true);
        return;
    }
    setWindowTitle(QStringLiteral("Transfer plików - ") + OrderDirName);
    Status(QStringLiteral("Nawiązywanie połączenia"));
    Przerwij->setEnabled(true);
    if (!SendStartManifest())
        return;
    Status(QStringLiteral("Trwa transmisja"));
    FinishOrderIfLast(StartNextFile());
}

// After StartNextFile: when no upload was started and the session goes on, the order ends
// with its end marker.
void TTransfer::FinishOrderIfLast(QTreeWidgetItem *started)
{
    if (started || !SessionOpen || m_aborted)
        return;
    TransferTimer->start();
    Status(QStringLiteral("Kończenie transmisji"));
    SendEndMarker();
}

bool TTransfer::EngineReady() const
{
    const TFtpEngineState st = FtpC->EngineState();
    return st == ftpStIdle || st == ftpStStepDone;
}

bool TTransfer::OpenSession()
{
    if (SessionOpen)
        return true;
    m_phase = Phase::Connecting;
    // After "Przerwij" (or the close box) the session is left quietly: no box, no state.
    auto abandon = [this] {
        EndConnection();
        return false;
    };
    auto refuse = [this](TConnectError kind) {
        ShowConnectError(kind);
        EndConnection();
        return false;
    };

    // A server that answered but could not be made safe is reported at once: the secondary
    // server stands in for one that does not answer, not for one that failed the TLS check.
    // The engine has dropped such a connection without a word in clear text (no QUIT).
    auto refuseTls = [this] {
        ShowConnectError(LoginError(ceNoResponse));
        return false;
    };
    if (FtpC->SecureMode() != ftpSecureNone && !m_settings.TlsFingerprintValid)
        Trace(QStringLiteral("! TlsFingerprint of the deployment file is no SHA-256 fingerprint: "
                             "no certificate can match it"));
    if (!FtpC->Open()) {
        if (m_aborted)
            return abandon();
        if (FtpC->TlsFailure() != ftpTlsOk)
            return refuseTls();
        FtpC->setHostName(m_settings.Ftp2);
        if (!FtpC->Open()) {
            if (m_aborted)
                return abandon();
            if (FtpC->TlsFailure() != ftpTlsOk)
                return refuseTls();
            ShowConnectError(ceNoResponse); // no QUIT: there is no connection
            return false;
        }
    }
    if (m_aborted)
        return abandon();
    if (!FtpC->User())
        return m_aborted ? abandon() : refuse(LoginError(ceUserRejected));
    if (m_aborted)
        return abandon();
    if (!FtpC->Pass())
        return m_aborted ? abandon() : refuse(LoginError(cePasswordRejected));
    if (m_aborted)
        return abandon();
    if (!FtpC->SetBinaryType())
        return m_aborted ? abandon() : refuse(ceTypeRejected);
    if (m_aborted)
        return abandon();
    FtpC->setHostDirName(RootDirName);
    if (!FtpC->Cwd()) {
        if (m_aborted)
            return abandon();
        FtpC->setHostFileName(RootDirName);
        if (!FtpC->Mkd())
            return m_aborted ? abandon() : refuse(ceRootDirRejected);
        if (m_aborted)
            return abandon();
        FtpC->setHostDirName(RootDirName);
        if (!FtpC->Cwd())
            return m_aborted ? abandon() : refuse(ceRootDirRejected);
    }
    if (m_aborted)
        return abandon();
    m_phase = Phase::OrderDirectory;
    m_orderDirError = ceOrderDirRejected;
    if (!EnterOrderDirectory())
        return m_aborted ? abandon() : refuse(m_orderDirError);
    if (m_aborted)
        return abandon();
    FtpC->setPassiveMode(true);
    SessionOpen = true;
    m_phase = Phase::Session;
    return true;
}

bool TTransfer::EnterOrderDirectory()
{
    Przerwij->setEnabled(true);
    auto cwd = [this] {
        FtpC->setHostDirName(OrderDirName);
        return AwaitRequest([this] { FtpC->CwdAsync(); }) == 0;
    };
    auto mkdAndCwd = [this, &cwd] {
        FtpC->setHostFileName(OrderDirName);
        if (AwaitRequest([this] { FtpC->MkdAsync(); }) != 0 || m_aborted)
            return false;
        m_freshDirectory = cwd() && !m_aborted;
        return m_freshDirectory;
    };

    if (!OrderDirName.isEmpty()) {
        // The directory of an earlier attempt: files already sent stay there.
        if (cwd())
            return !m_aborted;
        if (m_aborted)
            return false;
        return mkdAndCwd();
    }

    const QString base = CurrentTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm"));
    OrderDirName = base;
    for (int counter = 0;;) {
        if (!cwd())
            break; // the name is free
        // Another order has this name: back to "zamowienia" and try the next number.
        if (m_aborted || AwaitRequest([this] { FtpC->CDupAsync(); }) != 0 || m_aborted)
            return false;
        if (++counter > MaxOrderDirNumber) {
            // Every name was taken: a server that claims every directory exists, or an order
            // root nobody can use.
            m_orderDirError = ceRootDirRejected;
            return false;
        }
        OrderDirName = base + QLatin1Char('_') + QString::number(counter);
        if (!FtpC->ControlSocketOpen())
            return false;
    }
    if (m_aborted)
        return false;
    return mkdAndCwd();
}

quint16 TTransfer::AwaitRequest(const std::function<void()> &start)
{
    RequestFinished = false;
    RequestErrCode = 0;
    try {
        start();
    } catch (const FtpException &e) {
        // Refused before it started (not ready, a name the client will not send, ...): no
        // request-done follows.
        Trace(QStringLiteral("! ") + e.Message());
        return 500;
    }
    while (!RequestFinished) {
        if (m_aborted) {
            // "Przerwij" came: the request may finish (then the connection is closed with
            // QUIT), but a server that does not answer does not hold the program.
            if (EngineReady())
                break;
            if (m_graceOver) {
                FtpC->AbortSession();
                break;
            }
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return RequestFinished ? RequestErrCode : 426;
}

void TTransfer::FtpCRequestDone(QObject *, TFtpRequest, quint16 ErrCode)
{
    RequestFinished = true;
    RequestErrCode = ErrCode;
    // The end marker is on the server: finish now rather than at the next tick.
    if (EndMarkerStream && TransferTimer->isActive())
        TransferTimerTimer();
}

void TTransfer::ShowConnectError(TConnectError kind)
{
    zvp::ShowErrorBox(this, QStringLiteral("Błąd połączenia z serwerem drukarni:\r\nSerwer ")
                                + FtpC->HostName() + QLatin1Char(' ') + ConnectErrorText(kind));
}

TConnectError TTransfer::LoginError(TConnectError kind) const
{
    switch (FtpC->TlsFailure()) {
    case ftpTlsAuthRefused:
    case ftpTlsProtRefused:
        return ceTlsNotOffered;
    case ftpTlsHandshakeFailed:
    case ftpTlsCertificateRejected:
        return ceTlsUnverified;
    case ftpTlsOk:
        break;
    }
    // "530 Non-anonymous sessions must use encryption.", "550 SSL/TLS required on the control
    // channel", "421 ... reconnect using TLS": the server wants TLS, the name is not at fault.
    static const QRegularExpression asksForTls(QStringLiteral("\\bTLS\\b|\\bSSL\\b|encrypt|cleartext"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (FtpC->SecureMode() == ftpSecureNone
        && (asksForTls.match(FtpC->ErrorMessage()).hasMatch()
            || asksForTls.match(FtpC->LastReplyLine()).hasMatch()))
        return ceTlsRequiredByServer;
    return kind;
}

void TTransfer::CloseSession()
{
    if (SessionOpen) {
        SessionOpen = false;
        EndConnection();
    }
    SessionOpen = false;
}

// Ends the connection at once: QUIT when the client is ready (cut when it is not answered within
// QuitTimeout), an abort when a request is still running (an upload would go on otherwise).
void TTransfer::EndConnection()
{
    FtpC->OnProgress64 = nullptr;
    if (!EngineReady()) {
        FtpC->AbortSession();
        return;
    }
    if (!FtpC->ControlSocketOpen())
        return;
    const int timeout = FtpC->Timeout();
    FtpC->setTimeout(QuitTimeout);
    FtpC->Quit();
    FtpC->setTimeout(timeout);
}

void TTransfer::PrzerwijClick()
{
    TransferTimer->stop();
    StartTimer->stop();
    ProgFile->SetProgress(0);
    Przerwij->setEnabled(false);
    m_aborted = true;
    m_graceOver = false;
    m_abortGrace.start(AbortGrace);
    if (CurrentItem) {
        SetFileState(CurrentItem, stPrepared);
        CurrentItem = nullptr;
    }
    // Every file is on the server and only the end marker was on its way: the order is not
    // complete, and the next "Wyślij" of this list delivers the marker.
    if (EndMarkerStream)
        SetEndMarkerOwed(OrderDirName, true);
    Status(QStringLiteral("Transmisja przerwana"));
    done(QDialog::Rejected);
    if (m_phase == Phase::Connecting && !EngineReady())
        FtpC->AbortSession(); // a connect or login still waiting: the waiting call returns now
    CloseSession();
    ShowFigures();
}

void TTransfer::FtpCDisplay(QObject *, QString &Msg)
{
    Trace(Msg);
}

void TTransfer::Trace(const QString &line)
{
    m_pendingTrace << line;
    ScheduleRefresh();
}

// ---- The manifest and the end marker ----------------------------------------------------

QByteArray TTransfer::StartManifestBytes() const
{
    StartManifest m;
    m.email = m_settings.Email;
    m.company = m_settings.Company;
    m.login = m_settings.Login;
    m.internalAddress = m_settings.InternalAddress;
    m.orderDirName = OrderDirName;
    for (int i = 0, n = FileList->topLevelItemCount(); i < n; ++i) {
        const QTreeWidgetItem *item = FileList->topLevelItem(i);
        m.entries.append({FileNamePart(item->text(colName)), item->text(colSize)});
    }
    if (NoteLines)
        m.note = NoteTextForManifest(NoteLines->document()->toRawText());
    return ManifestBytes(StartManifestText(m));
}

QByteArray TTransfer::EndMarkerBytes() const
{
    return ManifestBytes(EndMarkerText(m_settings.Email, m_settings.Company));
}

bool TTransfer::SendStartManifest()
{
    QBuffer stream;
    stream.setData(StartManifestBytes());
    stream.open(QIODevice::ReadOnly);
    FtpC->setHostFileName(QStringLiteral("start.txt"));
    FtpC->setTransferStream(&stream);
    FtpC->setResumePosition(0);
    RequestFinished = false;
    try {
        FtpC->PutAsync();
    } catch (const FtpException &e) {
        Trace(QStringLiteral("! ") + e.Message());
        RequestFinished = true; // the outcome of start.txt does not stop the order
    }
    // The request-done of this upload is waited for (not only the client's ready state), so
    // that it cannot arrive later and be taken for the end of the next request.
    bool result = true;
    while (!RequestFinished) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!SessionOpen) {
            result = false;
            break;
        }
    }
    FtpC->setTransferStream(nullptr);
    return result;
}

void TTransfer::SendEndMarker()
{
    EndMarkerStream = std::make_unique<QBuffer>();
    EndMarkerStream->setData(EndMarkerBytes());
    EndMarkerStream->open(QIODevice::ReadOnly);
    FtpC->OnProgress64 = nullptr;
    FtpC->OnRequestDone = [this](QObject *s, TFtpRequest r, quint16 e) { FtpCRequestDone(s, r, e); };
    FtpC->setHostFileName(QStringLiteral("koniec.txt"));
    FtpC->setTransferStream(EndMarkerStream.get());
    FtpC->setResumePosition(0);
    RequestFinished = false;
    RequestErrCode = 0;
    try {
        FtpC->PutAsync();
    } catch (const FtpException &e) {
        Trace(QStringLiteral("! ") + e.Message());
        RequestErrCode = 500;
        RequestFinished = true;
    }
}

void TTransfer::TransferTimerTimer()
{
    if (!SessionOpen) {
        TransferTimer->stop();
        return;
    }
    if (!RequestFinished || !EngineReady())
        return;
    TransferTimer->stop();
    FtpC->setTransferStream(nullptr);
    EndMarkerStream.reset();
    if (RequestErrCode != 0) {
        // The files are there but the print shop was not told that the order is complete: not
        // a finished order. The next "Wyślij" of this list sends the marker again.
        SetEndMarkerOwed(OrderDirName, true);
        ShowUploadFailure();
        return;
    }
    SetEndMarkerOwed(OrderDirName, false);
    ShowFigures();
    m_phase = Phase::Ended;
    Status(QStringLiteral("Transmisja zakończona"));
    LCzasDoKonca->setText(QStringLiteral("Zakończono"));
    m_timeLabelFinal = true;
    SetButton(QStringLiteral("OK"), ButtonRole::Close, QDialog::Accepted, true);
    CloseSession();
}

namespace {
const QString OwedValueName = QStringLiteral("BrakZnacznikaKonca");
const QChar OwedSeparator = QLatin1Char('/'); // cannot occur in an order directory's name

QStringList ReadOwed(const zvp::SettingsStore &store)
{
    try {
        return store.readString(OwedValueName).split(OwedSeparator, Qt::SkipEmptyParts);
    } catch (const zvp::ERegistryException &) {
        return {}; // a value of another type: as if nothing were owed
    }
}
} // namespace

bool TTransfer::EndMarkerOwed(const QString &orderDir)
{
    if (orderDir.isEmpty())
        return false;
    zvp::SettingsStore store;
    return store.open() && ReadOwed(store).contains(orderDir);
}

void TTransfer::SetEndMarkerOwed(const QString &orderDir, bool owed)
{
    if (orderDir.isEmpty())
        return;
    zvp::SettingsStore store;
    if (!store.open())
        return;
    QStringList list = ReadOwed(store);
    if (list.contains(orderDir) == owed)
        return;
    if (owed)
        list.append(orderDir);
    else
        list.removeAll(orderDir);
    store.writeString(OwedValueName, list.join(OwedSeparator));
    store.close();
}

// ---- The file loop ----------------------------------------------------------------------

QTreeWidgetItem *TTransfer::NextFileToSend() const
{
    QTreeWidgetItem *prepared = nullptr;
    for (int i = 0, n = FileList->topLevelItemCount(); i < n; ++i) {
        QTreeWidgetItem *item = FileList->topLevelItem(i);
        const TFileEntry *entry = FileEntryOf(item);
        if (!entry)
            continue;
        if (entry->State == stInTransfer)
            return item; // an interrupted file goes first
        if (entry->State == stPrepared && !prepared)
            prepared = item;
    }
    return prepared;
}

TFExists *TTransfer::ExistsDialog()
{
    if (!m_exists)
        m_exists = new TFExists(this);
    return m_exists;
}

QTreeWidgetItem *TTransfer::StartNextFile()
{
    for (;;) {
        FtpC->OnProgress64 = nullptr;
        FtpC->OnRequestDone = [this](QObject *s, TFtpRequest r, quint16 e) { FtpCRequestDone(s, r, e); };
        CurrentItem = NextFileToSend();
        if (!CurrentItem)
            return nullptr;
        const QString path = CurrentItem->text(colName);
        const QString name = FileNamePart(path);
        m_fileName = name;
        ScheduleRefresh();
        qint64 size = 0;
        const QString refusal = TakeFileAsItIsNow(CurrentItem, size);
        if (!refusal.isEmpty()) {
            // The entry keeps its state; nothing of this file reached the server.
            ShowUploadFailure(refusal);
            return nullptr;
        }
        FtpC->setHostFileName(name);
        FtpC->setLocalFileName(path);
        Przerwij->setEnabled(true);

        // In an order directory that this session has just made, the only files are the ones
        // it stored itself: the server is asked for a size only where a copy can exist.
        const QString key = RemoteKey(name);
        qint64 remote = 0;
        if (!m_freshDirectory || m_storedNames.contains(key)) {
            AwaitRequest([this] { FtpC->SizeAsync(); }); // a refusal leaves RemoteFileSize at 0
            if (m_aborted || !SessionOpen || !CurrentItem)
                return nullptr; // "Przerwij" ended the session meanwhile
            remote = FtpC->RemoteFileSize();
        }

        // A server copy of 2 GiB or more is compared with its true size.
        TExistsChoice choice = ecRestart;
        if (remote > 0)
            choice = ExistsDialog()->AskWhatToDo(name, remote, size);
        if (m_aborted || !SessionOpen || !CurrentItem)
            return nullptr;

        switch (choice) {
        case ecStop:
            CurrentItem = nullptr; // the entry keeps its state; the order ends here
            return nullptr;
        case ecSkip:
            SetFileState(CurrentItem, stSkipped);
            SentBytes += size;
            {
                bool abort = false;
                FtpCProgress64(FtpC, 0, abort);
            }
            continue;
        case ecResume:
        case ecRestart: {
            QTreeWidgetItem *item = CurrentItem;
            m_storedNames.insert(key);
            m_resumeAt = choice == ecResume ? remote : 0;
            SetFileState(item, stInTransfer);
            ProgFile->setMax(BarMax(size));
            ProgFile->SetProgress(BarValue(m_resumeAt));
            FtpC->setResumePosition(m_resumeAt);
            FtpC->OnProgress64 = [this](QObject *s, qint64 c, bool &a) { FtpCProgress64(s, c, a); };
            FtpC->OnRequestDone = [this](QObject *s, TFtpRequest r, quint16 e) { FtpCFileDone(s, r, e); };
            try {
                if (choice == ecResume)
                    FtpC->AppendAsync();
                else
                    FtpC->PutAsync();
            } catch (const FtpException &e) {
                Trace(QStringLiteral("! ") + e.Message());
                ShowUploadFailure();
                return nullptr;
            }
            return item;
        }
        }
    }
}

void TTransfer::FtpCFileDone(QObject *, TFtpRequest, quint16 ErrCode)
{
    if (!CurrentItem || m_aborted)
        return; // "Przerwij" ended the session; this completion changes nothing
    if (!EngineReady() || ErrCode != 0) {
        ShowUploadFailure();
        return;
    }
    // The file may have changed while it went: the order counts what was stored.
    const qint64 stored = m_resumeAt + FtpC->TransferredBytes();
    CountSize(CurrentItem, stored);
    SentBytes += stored;
    SetFileState(CurrentItem, stSent);
    FinishOrderIfLast(StartNextFile());
}

void TTransfer::ShowUploadFailure(const QString &text)
{
    FtpC->OnProgress64 = nullptr;
    ShowFigures();
    zvp::ShowErrorBox(this, text);
    if (m_aborted)
        return; // closed while the box was up
    m_phase = Phase::Ended;
    Status(QStringLiteral("Błąd transmisji"));
    LCzasDoKonca->setText(QStringLiteral("Zatrzymano"));
    m_timeLabelFinal = true;
    SetButton(QStringLiteral("Zamknij"), ButtonRole::Close, QDialog::Accepted, true);
    CurrentItem = nullptr; // the entry stays "Trwa transmisja": the next attempt resumes it
    CloseSession();
}

// ---- Progress ---------------------------------------------------------------------------

qint64 TTransfer::SumAllSizes() const
{
    qint64 sum = 0;
    for (int i = 0, n = FileList->topLevelItemCount(); i < n; ++i)
        sum += CountedSize(FileList->topLevelItem(i));
    return sum;
}

qint64 TTransfer::SumPendingSizes() const
{
    qint64 sum = 0;
    for (int i = 0, n = FileList->topLevelItemCount(); i < n; ++i)
        if (const TFileEntry *e = FileEntryOf(FileList->topLevelItem(i)))
            if (e->State == stPrepared || e->State == stInTransfer)
                sum += CountedSize(FileList->topLevelItem(i));
    return sum;
}

qint64 TTransfer::FileSizeNow(const QTreeWidgetItem *item) const
{
    const TFileEntry *entry = FileEntryOf(item);
    if (!entry)
        return 0;
    const QFileInfo info(item->text(colName));
    return info.isFile() ? info.size() : entry->Size;
}

qint64 TTransfer::CountedSize(const QTreeWidgetItem *item) const
{
    const auto it = m_sizes.constFind(item);
    if (it != m_sizes.constEnd())
        return *it;
    const TFileEntry *entry = FileEntryOf(item);
    return entry ? entry->Size : 0;
}

// Counts an entry at a new size: the total (and the overall bar) follow.
void TTransfer::CountSize(const QTreeWidgetItem *item, qint64 size)
{
    TotalBytes += size - CountedSize(item);
    m_sizes.insert(item, size);
    ProgAll->setMax(BarMax(TotalBytes));
    ProgAll->SetProgress(BarValue(m_done));
    ScheduleRefresh();
}

QString TTransfer::TakeFileAsItIsNow(QTreeWidgetItem *item, qint64 &size)
{
    const QString path = item->text(colName);
    const QFileInfo info(path);
    size = CountedSize(item);
    if (!info.exists())
        return QString(); // gone: the upload reports it
    // Opening anything but a regular file could block the program (a pipe) or never end (a
    // device); it was one when it was added, but may have been replaced since.
    const QString what = NotRegularFileText(path);
    if (!what.isEmpty())
        return what;
    size = info.size();
    CountSize(item, size);
    // The list's limits hold for the files as they are sent, not only as they were added.
    if (size > MaxFileSize)
        return FileSizeLimitText(path, QStringLiteral("Plik powiększył się po dodaniu do listy."));
    if (TotalBytes > MaxTotalSize)
        return TotalSizeLimitText(path, QStringLiteral("Pliki powiększyły się po dodaniu do listy."));
    return QString();
}

QString TTransfer::NameProblem() const
{
    for (int i = 0, n = FileList->topLevelItemCount(); i < n; ++i) {
        const QString path = FileList->topLevelItem(i)->text(colName);
        if (TFtpClient::CommandTextProblem(FileNamePart(path)).isEmpty())
            continue;
        // A line break would end the FTP command early and add lines to start.txt.
        QString shown = path;
        shown.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        return QStringLiteral("Pliku „%1” nie można wysłać: jego nazwa zawiera znak "
                              "końca wiersza.\r\nZmień nazwę pliku i dodaj go do listy ponownie.")
            .arg(shown);
    }
    return QString();
}

// The bytes of the command, read back: two names that the code page turns into the same bytes
// ("Меню.pdf" and "Мапа.pdf" both go as "????.pdf") are one file on the server, and so are
// "A.pdf" and "a.pdf" on a server that ignores letter case.
QString TTransfer::RemoteKey(const QString &name) const
{
    const zvp::CodePage page = zvp::CodePage::fromNumber(FtpC->CodePage());
    return page.decode(page.encode(name)).toCaseFolded();
}

void TTransfer::InitTotals(QTreeWidget *fileList)
{
    FileList = fileList;
    m_done = 0;
    // The files as they are now: one may have changed since it was added.
    m_sizes.clear();
    for (int i = 0, n = FileList->topLevelItemCount(); i < n; ++i) {
        const QTreeWidgetItem *item = FileList->topLevelItem(i);
        if (FileEntryOf(item))
            m_sizes.insert(item, FileSizeNow(item));
    }
    TotalBytes = SumAllSizes();
    SentBytes = TotalBytes - SumPendingSizes();
    SentAtStart = SentBytes;
    StartTime = QDateTime::currentDateTime();
    m_clock.start();
    LRazemRozmiar->setText(BytesLabelText(TotalBytes));
    ProgAll->setMax(BarMax(TotalBytes));
    ProgAll->SetProgress(BarValue(SentBytes));
    ProgFile->SetProgress(0);
    m_done = SentBytes;
    m_secondsLeft = 0;
    m_timeLabelFinal = false;
    ShowFigures();
}

void TTransfer::FtpCProgress64(QObject *, qint64 Count, bool &)
{
    m_done = SentBytes + Count;
    // The time since the totals were taken, from a monotonic clock (the wall clock may jump).
    const double elapsedDays = double(m_clock.elapsed()) / 86400000.0;
    m_secondsLeft = EstimateSecondsLeft(TotalBytes, m_done, SentAtStart, elapsedDays);
    ProgFile->SetProgress(qint32(Count / 100));
    ProgAll->SetProgress(BarValue(m_done));
    ScheduleRefresh();
}

// The labels and the trace are rewritten at most every RefreshInterval: an upload reports
// every 32 KB block, far more often than anyone can read.
void TTransfer::ScheduleRefresh()
{
    if (m_refreshTimer.isActive())
        return;
    const qint64 since = m_sinceShown.isValid() ? m_sinceShown.elapsed() : RefreshInterval;
    if (since >= RefreshInterval)
        ShowFigures();
    else
        m_refreshTimer.start(int(RefreshInterval - since));
}

void TTransfer::ShowFigures()
{
    m_refreshTimer.stop();
    m_sinceShown.start();
    if (!m_timeLabelFinal)
        LCzasDoKonca->setText(TimeLeftText(m_secondsLeft));
    if (ENazwaPliku->text() != m_fileName)
        ENazwaPliku->setText(m_fileName);
    LRazemRozmiar->setText(BytesLabelText(TotalBytes)); // a file sent may have changed its size
    LWyslanoRozmiar->setText(BytesLabelText(m_done));
    // A file that grows while it is sent is counted at its new size only when it has gone.
    LPozostajeRozmiar->setText(BytesLabelText(qMax<qint64>(0, TotalBytes - m_done)));
    if (!m_pendingTrace.isEmpty()) {
        MemoDebug->appendPlainText(m_pendingTrace.join(QLatin1Char('\n')));
        m_pendingTrace.clear();
    }
}

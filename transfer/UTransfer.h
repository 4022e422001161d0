#pragma once

#include "ftp/FtpTypes.h"
#include "settings/Settings.h"

#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QBuffer;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TFExists;
class TFtpClient;
class TMKProgBar;
namespace Ui { class TTransfer; }

// Why a session could not be opened; each kind ends the error message with its own text.
enum TConnectError {
    ceNoResponse = 1,       // neither server accepts the connection
    ceUserRejected = 2,     // the user name is refused
    cePasswordRejected = 3, // the password is refused
    ceTypeRejected = 4,     // the binary transfer type is refused
    ceOrderDirRejected = 5, // no order directory could be entered
    ceRootDirRejected = 6,  // "zamowienia" can be neither entered nor created
    ceTlsNotOffered = 7,    // TLS is required and the server does not offer it
    ceTlsUnverified = 8,    // TLS is required and the server could not be verified
    ceTlsRequiredByServer = 9, // TLS is off and the server refuses the login without it
};

// The transfer dialog: sends one order. It logs in, enters (or creates) "zamowienia" and the
// order directory, uploads start.txt, the files of the list and koniec.txt, and writes each
// entry's state back into the main window's list, so that an interrupted order can be sent
// again into the same directory and continues with the unfinished files.
//
// Everything runs on the GUI thread; the waits for the FTP client run the event loop, so the
// button, timers and request-done events run nested inside them, and every wait checks
// afterwards whether the session was ended meanwhile.
class TTransfer : public QDialog
{
    Q_OBJECT
public:
    explicit TTransfer(QWidget *parent = nullptr);
    ~TTransfer() override;

    // Sends the order made of the list's entries and the note, into `orderDirName` (empty: a new
    // order directory), with `settings`. Runs modally, writes every entry's state back into the
    // list, and hands back the order directory name it holds when the dialog closes. Returns the
    // modal result.
    int RunTransfer(const TSettings &settings, QTreeWidget *fileList, QPlainTextEdit *note,
                    QString &orderDirName);

    // The dialog that asks what to do with a file that exists on the server (without one, the
    // transfer dialog makes its own).
    void setExistsDialog(TFExists *dialog) { m_exists = dialog; }
    TFExists *existsDialog() const { return m_exists; }

    // The form's controls (UTransfer.ui) and its FTP client.
    QLabel *PanelStan = nullptr;
    QLabel *LRazemRozmiar = nullptr;
    QLabel *LWyslanoRozmiar = nullptr;
    QLabel *LPozostajeRozmiar = nullptr;
    QLabel *LCzasDoKonca = nullptr;
    QLabel *ENazwaPliku = nullptr;
    TMKProgBar *ProgFile = nullptr;
    TMKProgBar *ProgAll = nullptr;
    QPushButton *Przerwij = nullptr;
    QPlainTextEdit *MemoDebug = nullptr;
    QTimer *StartTimer = nullptr;
    QTimer *TransferTimer = nullptr;
    TFtpClient *FtpC = nullptr;

    // The order being sent (borrowed from the main window for the time of one send).
    QTreeWidget *FileList = nullptr;
    QPlainTextEdit *NoteLines = nullptr;
    QString OrderDirName;

    // Byte totals: all entries, those that count as sent, and the sent bytes at the start. They
    // count the files as they are on the disk when the order is sent (a file may have changed
    // since it was added), in 64 bits, so that no sum can overflow.
    qint64 TotalBytes = 0;
    qint64 SentBytes = 0;
    qint64 SentAtStart = 0;
    QDateTime StartTime;

    QTreeWidgetItem *CurrentItem = nullptr; // the file being handled
    bool SessionOpen = false;               // from the order directory's entry to CloseSession
    bool RequestFinished = false;           // set by FtpCRequestDone
    quint16 RequestErrCode = 0;
    std::unique_ptr<QBuffer> EndMarkerStream;

    // The clock that names new order directories (tests set a fixed one).
    std::function<QDateTime()> CurrentTime = [] { return QDateTime::currentDateTime(); };

    // How long an unanswered QUIT, or a request still running after "Przerwij", may keep the
    // connection before it is cut.
    static constexpr int QuitTimeout = 3;      // seconds
    // How many numbered names ("_1", "_2", ...) a new order's directory may try: a server that
    // answers every CWD with success would otherwise keep the search going for ever.
    static constexpr int MaxOrderDirNumber = 999;
    static constexpr int AbortGrace = 3000;    // ms

    // The text of the status line, without its leading spaces.
    QString StatusText() const;

    // Progress (the figures; the labels follow at most RefreshInterval later).
    static constexpr int RefreshInterval = 40; // ms
    void InitTotals(QTreeWidget *fileList);
    qint64 SumAllSizes() const;
    qint64 SumPendingSizes() const;
    void FtpCProgress64(QObject *Sender, qint64 Count, bool &Abort);
    qint64 DoneBytes() const { return m_done; }
    qint64 SecondsLeft() const { return m_secondsLeft; }
    // Writes the current figures and trace lines to the screen now.
    void ShowFigures();

    // The session.
    bool OpenSession();
    bool EnterOrderDirectory();
    quint16 AwaitRequest(const std::function<void()> &start);
    void CloseSession();
    void ShowConnectError(TConnectError kind);
    // The box for a refused login: a TLS failure, or a server that asks for TLS while the
    // deployment file does not switch it on, says so instead of blaming the name or password.
    TConnectError LoginError(TConnectError kind) const;

    // The manifest and the end marker.
    bool SendStartManifest();
    void SendEndMarker();
    QByteArray StartManifestBytes() const;
    QByteArray EndMarkerBytes() const;

    // The file loop.
    QTreeWidgetItem *NextFileToSend() const;
    QTreeWidgetItem *StartNextFile();

    // Handlers.
    void StartTimerTimer();
    void TransferTimerTimer();
    void PrzerwijClick();
    void FtpCRequestDone(QObject *Sender, TFtpRequest RqType, quint16 ErrCode);
    void FtpCFileDone(QObject *Sender, TFtpRequest RqType, quint16 ErrCode);
    void FtpCDisplay(QObject *Sender, QString &Msg);

public Q_SLOTS:
    // The close box (and Escape) act like "Przerwij": a session never runs on without its window.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    enum class Phase { Idle, Connecting, OrderDirectory, Session, Ended };
    enum class ButtonRole { Abort, Close };

    void FormCreate();
    void Status(const QString &text);
    void SetButton(const QString &caption, ButtonRole role, int modalResult, bool enabled);
    void ButtonClicked();
    bool EngineReady() const;
    bool Aborted() const { return m_aborted; }
    void EndConnection();
    void ScheduleRefresh();
    void Trace(const QString &line);
    void ShowUploadFailure(const QString &text = QStringLiteral("Błąd komunikacji z serwerem drukarni"));
    void FinishOrderIfLast(QTreeWidgetItem *started);
    // A name of the list that cannot go into start.txt or a command; empty when all can.
    QString NameProblem() const;
    // The name as the server receives it, in the form in which two names are one file there.
    QString RemoteKey(const QString &name) const;
    // The size of an entry's file on the disk now; the listed size when it cannot be read.
    qint64 FileSizeNow(const QTreeWidgetItem *item) const;
    qint64 CountedSize(const QTreeWidgetItem *item) const;
    // Re-reads the file about to be sent and counts it at its present size; the reason why it
    // cannot be sent (not a regular file any more, grown past a limit), or empty.
    QString TakeFileAsItIsNow(QTreeWidgetItem *item, qint64 &size);
    void CountSize(const QTreeWidgetItem *item, qint64 size);
    // Order directories whose files are all on the server but whose end marker did not get
    // there: "Wyślij" on such a list still has something to send. Kept in the user's settings,
    // so that it outlives the program.
    static bool EndMarkerOwed(const QString &orderDir);
    static void SetEndMarkerOwed(const QString &orderDir, bool owed);
    TFExists *ExistsDialog();

    std::unique_ptr<Ui::TTransfer> ui;
    Phase m_phase = Phase::Idle;
    ButtonRole m_buttonRole = ButtonRole::Abort;
    int m_buttonResult = QDialog::Rejected;
    bool m_running = false;
    bool m_aborted = false;
    bool m_cursorSet = false;
    qint64 m_resumeAt = 0;          // the resume position given to the running upload
    bool m_freshDirectory = false;  // the order directory was made by this session
    QSet<QString> m_storedNames;    // RemoteKey of every name this session stored
    QHash<const QTreeWidgetItem *, qint64> m_sizes; // each entry as the totals count it
    TConnectError m_orderDirError = ceOrderDirRejected; // why EnterOrderDirectory failed
    QString m_fileName;             // the file being handled, for ENazwaPliku
    QTimer m_abortGrace;            // wakes the wait that must end after "Przerwij"
    bool m_graceOver = false;

    QElapsedTimer m_clock;          // since the totals were taken
    qint64 m_done = 0;
    qint64 m_secondsLeft = 0;
    bool m_timeLabelFinal = false;  // "Zakończono" or "Zatrzymano" is shown
    QElapsedTimer m_sinceShown;
    QTimer m_refreshTimer;
    QStringList m_pendingTrace;
    TFExists *m_exists = nullptr;
    TSettings m_settings = TSettings::Defaults(); // of the order being sent
};

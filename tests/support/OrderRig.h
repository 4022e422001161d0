#pragma once

#include "app/OrderFiles.h"
#include "order/OrderModel.h"
#include "settings/Settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>

class ModalWatcher;
class PyFtpServer;
class QPlainTextEdit;
class FileExistsDialog;
class MainWindow;
class OrderModel;
class SettingsDialog;
class TransferDialog;

// Everything a whole order needs, for tests that send orders through the real dialogs on
// `offscreen`: a real FTP server with a fresh root, the settings form filled in for it, the
// file-exists and transfer dialogs (handed to each other), an order (the model the main window
// shows) with a note, and a watcher that accepts every message box and answers the file-exists dialog from a
// script. The transfer dialog's clock stands at FixedNow, so a new order's directory is FixedDir.
class OrderRig : public QObject
{
    Q_OBJECT
public:
    static const QDateTime FixedNow;
    static const QString FixedDir;

    // Points the program at a deployment file naming loopback as both servers, with the
    // internal address 10.0.0.7 and windows-1250, and `moreLines` (Tls=..., ...).
    static bool useLoopbackDeployment(const QByteArray &moreLines = {});

    OrderRig();
    ~OrderRig() override;
    // Starts the server and fills in the settings; false (with the server's output in `why`)
    // when the server did not come up.
    bool start(QString *why = nullptr);

    // A local file of `size` bytes of varied content (a tail appended at the wrong offset
    // cannot pass for it); returns its path.
    QString makeFile(const QString &name, qint64 size);
    // makeFile, then the file is added to the list in `state`.
    QString addFile(const QString &name, qint64 size, TFileState state = stPrepared);
    static QByteArray contents(const QString &path);
    // The server-side path of an order directory, or of a file in it.
    QString orderPath(const QString &dir, const QString &name = QString()) const;
    bool putOnServer(const QString &dir, const QString &name, const QByteArray &data);
    // The entries' state texts, in list order.
    QStringList states() const;
    // The dialog's FTP trace, with the lines still waiting for its next refresh.
    QString trace() const;
    // Waits until the last send's connection is closed: the dialog shows the end (and returns)
    // without waiting for the QUIT's answer. False when it did not close within 10 s.
    bool waitUntilClosed();

    // Changes one of the settings that the next send uses.
    void set(TSettings::Row row, const QString &text);
    // A main window that sends with the rig's settings and dialogs (also after
    // renewTransferDialog).
    void attach(MainWindow &form);

    // A new transfer dialog in place of the old one, as after a restart of the program.
    void renewTransferDialog();

    // Runs RunTransfer with the rig's list; clicks the dialog's button once it shows how the
    // order ended (recording the status and the button's caption).
    int send(QString &orderDir);
    // Runs RunTransfer with `order` itself (not the list's), clicking as send() does.
    int sendOrder(TOrder &order);
    // The same while no server answers (the connection is refused at once): the dialog takes the
    // order's totals and sends nothing of it; the error box is accepted.
    int sendNowhere(TOrder &order);
    // Clicks the button when the dialog has ended, whoever started it (for orders started from
    // the main window's menu); stops with the object.
    void clickWhenEnded();

    // Answers for the file-exists dialog, used in turn (item 0 by OK when none is left).
    struct ExistsAnswer {
        int item = 0;             // -1: OK with the item the dialog shows selected
        bool closeBox = false;
    };
    std::deque<ExistsAnswer> answers;
    QStringList existsSeen;   // "name|server size text|local size text|item 0 text"
    QList<int> existsSelected; // the item selected as each showing came up
    // The event-loop depth at which the watcher met each file-exists question and message box,
    // and the transfer dialog when it was shown: the same depth when they run no loop of their own.
    QList<int> existsLoopLevels;
    QList<int> boxLoopLevels;
    int transferLoopLevel = -1;
    QString endStatus;        // the dialog's status when its button was clicked
    QString endButton;        // the button's caption then
    // Called for any other modal window (a file dialog of the main window, ...).
    std::function<void(QWidget *)> onOtherModal;

    std::unique_ptr<QTemporaryDir> local;
    std::unique_ptr<PyFtpServer> server;
    std::unique_ptr<SettingsDialog> settings;
    std::unique_ptr<FileExistsDialog> exists;
    std::unique_ptr<TransferDialog> transfer;
    std::unique_ptr<OrderModel> list; // the order the rig sends
    std::unique_ptr<QPlainTextEdit> note;
    std::unique_ptr<ModalWatcher> watcher;

private:
    int runTransfer(const TSettings &values, TOrder &order);
    void endedCheck();
    QPointer<MainWindow> m_attached;
    class QTimer *m_ender = nullptr;
};

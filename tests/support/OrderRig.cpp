/*
 * Runs whole orders through the real settings, transfer and file-exists dialogs against a local
 * FTP server, with nobody at the screen. The watcher's handler, set in the constructor, answers
 * modal windows as they come up, while a 10 ms timer presses the transfer dialog's button once it
 * shows an end status. start() has to succeed before a send can reach the server, because it
 * writes the server's port and login into the settings form. Each send reads that form afresh, so
 * set() takes effect from the next one.
 */
#include "OrderRig.h"

#include "ModalWatcher.h"
#include "PyFtpServer.h"
#include "TestFiles.h"

#include "app/OrderView.h"
#include "app/MainWindow.h"
#include "platform/Deployment.h"
#include "settings/SettingsDialog.h"
#include "transfer/FileExistsDialog.h"
#include "transfer/TransferDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>
#include <QTimer>

const QDateTime OrderRig::FixedNow(QDate(2010, 5, 3), QTime(14, 7, 31));
// FixedNow cut to the minute: 14:07:31 on 3 May 2010 gives 2010-05-03_14-07.
const QString OrderRig::FixedDir = QStringLiteral("2010-05-03_14-07");

bool OrderRig::useLoopbackDeployment(const QByteArray &moreLines)
{
    // Static, so the folder and its zvp.ini outlive this call; a second call rewrites the same
    // file.
    static QTemporaryDir iniDir;
    if (!iniDir.isValid())
        return false;
    const QString ini = iniDir.filePath(QStringLiteral("zvp.ini"));
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // No reconnection unless a test asks for it (`moreLines` may set Retries and RetryWait): a
    // failure shows its error path at once.
    f.write("[Deployment]\r\nFtp1=127.0.0.1\r\nFtp2=127.0.0.1\r\nPass=demo123\r\n"
            "InternalAddress=10.0.0.7\r\nCodePage=windows-1250\r\nRetries=0\r\n" + moreLines);
    // QFile buffers its writes, so closing here puts the whole text on disk before the path is
    // handed over.
    f.close();
    zvp::Deployment::setPath(ini);
    return true;
}

OrderRig::OrderRig()
    : local(std::make_unique<QTemporaryDir>()),
      server(std::make_unique<PyFtpServer>()),
      settings(std::make_unique<SettingsDialog>()),
      exists(std::make_unique<FileExistsDialog>()),
      transfer(std::make_unique<TransferDialog>()),
      list(std::make_unique<OrderModel>()),
      note(std::make_unique<QPlainTextEdit>()),
      watcher(std::make_unique<ModalWatcher>())
{
    transfer->setExistsDialog(exists.get());
    transfer->Sender->CurrentTime = [] { return FixedNow; };
    watcher->setHandler([this](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            boxLoopLevels << QThread::currentThread()->loopLevel();
            box->accept();
        } else if (modal == exists.get()) {
            existsLoopLevels << QThread::currentThread()->loopLevel();
            existsSeen << exists->LNazwa->text() + QLatin1Char('|') + exists->LRozmiarServ->text()
                    + QLatin1Char('|') + exists->LRozmiarLoc->text() + QLatin1Char('|')
                    + exists->WyborPierwszy->text();
            const ExistsAnswer a = answers.empty() ? ExistsAnswer{} : answers.front();
            if (!answers.empty())
                answers.pop_front();
            // Recorded before setWyborItemIndex() below replaces the dialog's own selection.
            existsSelected << exists->WyborItemIndex();
            if (a.item >= 0)
                exists->setWyborItemIndex(a.item);
            if (a.closeBox)
                exists->close();
            else
                QTest::mouseClick(exists->OK, Qt::LeftButton);
        } else if (modal == transfer.get()) {
            transferLoopLevel = QThread::currentThread()->loopLevel();
            watcher->leaveOpen(modal); // it runs by itself; send() or clickWhenEnded() ends it
        } else if (onOtherModal) {
            // With no callback set the window stays open, which the watcher counts as a failure.
            onOtherModal(modal);
        }
    });
}

OrderRig::~OrderRig()
{
    // The watcher goes first because its handler uses the dialogs, and the transfer dialog goes
    // before the file-exists dialog it was given a pointer to.
    watcher.reset();
    transfer.reset();
    exists.reset();
    settings.reset();
}

void OrderRig::set(TSettings::Row row, const QString &text)
{
    TSettings values = settings->Values();
    values.setText(row, text);
    settings->setValues(values);
}

void OrderRig::attach(MainWindow &form)
{
    m_attached = &form;
    // The form gets plain pointers; the rig keeps ownership of the dialogs.
    form.setWindows({settings.get(), nullptr, transfer.get()});
}

void OrderRig::renewTransferDialog()
{
    transfer = std::make_unique<TransferDialog>();
    transfer->setExistsDialog(exists.get());
    // The clock belongs to the dialog's own Sender, so a new dialog needs it set again.
    transfer->Sender->CurrentTime = [] { return FixedNow; };
    // The form still points at the destroyed dialog until it is attached again; a form that is
    // already gone reads as null here.
    if (m_attached)
        attach(*m_attached);
}

bool OrderRig::start(QString *why)
{
    if (!local->isValid() || !server->start()) {
        if (why)
            *why = server->serverOutput();
        return false;
    }
    TSettings values = settings->Values();
    values.Company = QStringLiteral("Drukarnia Żółw");
    values.Email = QStringLiteral("zlecenia@zolw.pl");
    values.Ftp1 = QStringLiteral("127.0.0.1");
    values.Ftp2 = QStringLiteral("127.0.0.1");
    values.Login = server->user();
    values.Password = server->password();
    values.Port = QString::number(server->port());
    values.Trace = false;
    settings->setValues(values);
    return true;
}

QString OrderRig::makeFile(const QString &name, qint64 size)
{
    return makeVariedFile(local->filePath(name), size, quint32(qHash(name)));
}

QString OrderRig::addFile(const QString &name, qint64 size, TFileState state)
{
    const QString path = makeFile(name, size);
    // qFatal ends the program, so callers can use the returned path without a check.
    if (!AddFileToList(*list, path, state, nullptr))
        qFatal("not added: %s", qPrintable(path));
    return path;
}

QByteArray OrderRig::contents(const QString &path)
{
    return fileContents(path);
}

QString OrderRig::orderPath(const QString &dir, const QString &name) const
{
    QString p = server->root() + QStringLiteral("/zamowienia/") + dir;
    if (!name.isEmpty())
        p += QLatin1Char('/') + name;
    return p;
}

bool OrderRig::putOnServer(const QString &dir, const QString &name, const QByteArray &data)
{
    // QFile does not create missing folders, so the order directory has to exist before the open.
    QDir().mkpath(orderPath(dir));
    QFile f(orderPath(dir, name));
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QStringList OrderRig::states() const
{
    QStringList s;
    for (int i = 0; i < list->Count(); ++i)
        s << list->data(list->index(i, OrderModel::StateColumn)).toString();
    return s;
}

QString OrderRig::trace() const
{
    transfer->ShowFigures();
    return transfer->MemoDebug->toPlainText();
}

bool OrderRig::waitUntilClosed()
{
    // qWaitFor keeps processing events, which lets the connection finish closing meanwhile.
    return QTest::qWaitFor([this] { return !transfer->Sender->Running(); }, 10000);
}

void OrderRig::endedCheck()
{
    TransferDialog *t = transfer.get();
    // An error box over the dialog makes that box the active modal widget, so the click waits for
    // a later tick.
    if (!t->isVisible() || QApplication::activeModalWidget() != t || !t->Przerwij->isEnabled())
        return;
    const QString status = t->StatusText();
    if (status == QStringLiteral("Transmisja zakończona") || status == QStringLiteral("Błąd transmisji")) {
        // Status and caption are read before the click, which may change them.
        endStatus = status;
        endButton = t->Przerwij->text();
        t->Przerwij->click();
    }
}

void OrderRig::clickWhenEnded()
{
    // Created and connected once, so repeated calls do not make one tick run the check twice.
    if (!m_ender) {
        m_ender = new QTimer(this);
        m_ender->setInterval(10);
        connect(m_ender, &QTimer::timeout, this, &OrderRig::endedCheck);
    }
    m_ender->start();
}

int OrderRig::send(QString &orderDir)
{
    endStatus.clear();
    endButton.clear();
    // Must run before SendList(), which does not return to this code until the transfer is over.
    clickWhenEnded();
    list->setOrderDirName(orderDir);
    const int result = SendList(*transfer, settings->Values(), *list, note.get());
    // Hands back the directory name the list holds after the send, so the caller can pass it in
    // again.
    orderDir = list->Value().OrderDirName;
    // Also ends a clickWhenEnded() that the test began earlier.
    m_ender->stop();
    return result;
}

int OrderRig::sendOrder(TOrder &order)
{
    return runTransfer(settings->Values(), order);
}

int OrderRig::sendNowhere(TOrder &order)
{
    // Nothing listens on 127.0.0.2 and 127.0.0.3.
    TSettings values = settings->Values();
    // Only this copy changes, so the next send() still goes to the rig's server.
    values.Ftp1 = QStringLiteral("127.0.0.2");
    values.Ftp2 = QStringLiteral("127.0.0.3");
    return runTransfer(values, order);
}

int OrderRig::runTransfer(const TSettings &values, TOrder &order)
{
    // Cleared so that an earlier order's ending cannot be taken for this one's.
    endStatus.clear();
    endButton.clear();
    clickWhenEnded();
    const int result = transfer->RunTransfer(values, order);
    m_ender->stop();
    return result;
}

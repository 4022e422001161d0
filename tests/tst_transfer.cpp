// Sending orders to a real FTP server (pyftpdlib) through the real transfer dialog: the whole
// order, the connection errors, the order directory names, the file-exists answers, upload
// failures and "Przerwij" in each phase, and the progress figures.
#include "app/OrderView.h"
#include "app/FileListView.h"
#include "app/OrderFiles.h"
#include "order/OrderModel.h"
#include "app/MainWindow.h"
#include "ftp/FtpClient.h"
#include "platform/AsyncSocket.h"
#include "platform/CodePage.h"
#include "platform/Deployment.h"
#include "ui/MessageBoxes.h"
#include "settings/SettingsDialog.h"
#include "support/OrderCells.h"
#include "support/ModalWatcher.h"
#include "support/OrderRig.h"
#include "support/PyFtpServer.h"
#include "support/SingleHandler.h"
#include "transfer/TransferProgressBar.h"
#include "transfer/FileExistsDialog.h"
#include "transfer/TransferDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QtTest>

class TestTransfer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void wholeOrderFromTheMainWindow();
    void polishLettersInNames();
    void nothingToSend();
    void connectionErrors_data();
    void connectionErrors();
    void secondaryServer();
    void numberedDirectoryNames();
    void memoStaysWhereTheReaderScrolled();
    void traceOfALongOrder_data();
    void traceOfALongOrder();
    void keptDirectory_data();
    void keptDirectory();
    void fileExistsAnswers_data();
    void fileExistsAnswers();
    void fileChangedSinceItWasSent();
    void allSkippedStillEnds();
    void sameNameTwiceInNewOrder();
    void abortInDirectoryPhase();
    void abortDuringUpload_data();
    void abortDuringUpload();
    void progressFigures_data();
    void progressFigures();
    void skipMovesFigures();

private:
    // The rig's helpers under short names.
    QString makeFile(const QString &name, qint64 size) { return m_rig->makeFile(name, size); }
    static QByteArray contents(const QString &path) { return OrderRig::contents(path); }
    QString addFile(const QString &name, qint64 size, TFileState state = stPrepared)
    {
        return m_rig->addFile(name, size, state);
    }
    // With no name given, the result is the order directory itself, which is how the directory
    // listings below are made.
    QString orderPath(const QString &dir, const QString &name = QString()) const
    {
        return m_rig->orderPath(dir, name);
    }
    // QVERIFY leaves just the function it stands in. When the write fails, the test is marked as
    // failed but the calling test function still runs on.
    void putOnServer(const QString &dir, const QString &name, const QByteArray &data)
    {
        QVERIFY(m_rig->putOnServer(dir, name, data));
    }
    int send(QString &orderDir) { return m_rig->send(orderDir); }
    QString trace() const { return m_rig->trace(); }
    QStringList states() const { return m_rig->states(); }

    // Built in init() and destroyed in cleanup(), so files left on one server cannot affect the
    // next test or data row.
    std::unique_ptr<OrderRig> m_rig;
};

void TestTransfer::initTestCase()
{
    QVERIFY(OrderRig::useLoopbackDeployment());
}

// Qt Test calls this before a test function and again for each of its data rows. If the server
// does not start, the failed check here keeps the test body from running.
void TestTransfer::init()
{
    m_rig = std::make_unique<OrderRig>();
    QString why;
    QVERIFY2(m_rig->start(&why), qPrintable(why));
}

// Runs after failed tests too. Without the reset, the next init() would build its new rig while
// the old one was still alive, because make_unique finishes before the assignment destroys the
// previous object.
void TestTransfer::cleanup()
{
    m_rig.reset();
}

// ---- The whole order --------------------------------------------------------------------

void TestTransfer::wholeOrderFromTheMainWindow()
{
    MainWindow form;
    m_rig->attach(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString a = makeFile(QStringLiteral("ulotka A5.pdf"), 1234);
    const QString b = makeFile(QStringLiteral("plakat.prn"), 3 * 1024 * 1024 + 17);
    const QString c = makeFile(QStringLiteral("wizytowki.pdf"), 70000);
    for (const QString &p : {a, b, c})
        QVERIFY(AddFileToList(*form.Order, p, stPrepared, &form));
    form.TrescZlecenia->setPlainText(QStringLiteral("Proszę wydrukować na papierze kredowym.\nŁączna ilość: 500 szt."));
    QVERIFY(!QDir(m_rig->server->root() + QStringLiteral("/zamowienia")).exists());

    QTimer driver;
    connect(&driver, &QTimer::timeout, this, [this] {
        TransferDialog *t = m_rig->transfer.get();
        if (t->isVisible() && t->Przerwij->isEnabled() && t->Przerwij->text() == QLatin1String("OK")) {
            m_rig->endStatus = t->StatusText();
            t->Przerwij->click();
        }
    });
    driver.start(10);
    form.MenuCommand(QStringLiteral("Wyslij"))->trigger();
    driver.stop();

    QCOMPARE(m_rig->endStatus, QStringLiteral("Transmisja zakończona"));
    QCOMPARE(m_rig->transfer->result(), int(QDialog::Accepted));
    QCOMPARE(form.Order->Value().OrderDirName, OrderRig::FixedDir);
    QVERIFY(form.windowTitle().endsWith(QStringLiteral(" - ") + OrderRig::FixedDir));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(cellText(*form.Order, i, OrderModel::StateColumn), QStringLiteral("Przesłany"));

    // The server's tree: "zamowienia" was created, and the order directory holds exactly the
    // manifest, the three files and the end marker.
    QStringList names = QDir(orderPath(OrderRig::FixedDir)).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("koniec.txt"), QStringLiteral("plakat.prn"),
                                 QStringLiteral("start.txt"), QStringLiteral("ulotka A5.pdf"),
                                 QStringLiteral("wizytowki.pdf")}));
    QCOMPARE(QDir(m_rig->server->root() + QStringLiteral("/zamowienia")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{OrderRig::FixedDir});
    for (const QString &p : {a, b, c})
        QVERIFY(contents(orderPath(OrderRig::FixedDir, QFileInfo(p).fileName())) == contents(p));

    const QString rule = QStringLiteral("-------------------------------\r\n");
    QString manifest = QStringLiteral("zlecenia@zolw.pl\r\nFirma Drukarnia Żółw przesyła pliki do drukarni\r\n\r\n")
        + rule + QStringLiteral("Pliki znajdują się tu: ftp://klient@10.0.0.7/zamowienia/") + OrderRig::FixedDir
        + QStringLiteral("\r\n") + rule + QStringLiteral("Wykaz plików:\r\n");
    for (int i = 0; i < 3; ++i) {
        manifest += QFileInfo(cellText(*form.Order, i, OrderModel::NameColumn)).fileName()
            + QStringLiteral(" (rozmiar: ") + cellText(*form.Order, i, OrderModel::SizeColumn)
            + QStringLiteral(")\r\n");
    }
    manifest += rule + QStringLiteral("\r\nDodatkowe informacje:\r\n\r\n"
                                      "Proszę wydrukować na papierze kredowym.\r\nŁączna ilość: 500 szt.\r\n");
    const zvp::CodePage cp = zvp::CodePage::fromName(QStringLiteral("windows-1250"));
    QCOMPARE(contents(orderPath(OrderRig::FixedDir, QStringLiteral("start.txt"))), cp.encode(manifest));
    QCOMPARE(contents(orderPath(OrderRig::FixedDir, QStringLiteral("koniec.txt"))),
             cp.encode(QStringLiteral("zlecenia@zolw.pl\r\nFirma Drukarnia Żółw zakończyła przesyłanie plików\r\n\r\n")));

    // The dialog as the user saw it at the end.
    QCOMPARE(m_rig->transfer->LCzasDoKonca->text(), QStringLiteral("Zakończono"));
    QCOMPARE(m_rig->transfer->LPozostajeRozmiar->text(), FormatSize(0) + QStringLiteral(" bajtów"));
    QCOMPARE(m_rig->transfer->LWyslanoRozmiar->text(), FormatSize(form.Order->TotalSize()) + QStringLiteral(" bajtów"));
    QCOMPARE(m_rig->transfer->LRazemRozmiar->text(), FormatSize(form.Order->TotalSize()) + QStringLiteral(" bajtów"));
    QCOMPARE(m_rig->transfer->ProgAll->Position(), m_rig->transfer->ProgAll->Max());
    QCOMPARE(m_rig->transfer->windowTitle(), QStringLiteral("Transfer plików - ") + OrderRig::FixedDir);
    QCOMPARE(zvp::helpContextOf(m_rig->transfer.get()), 200);
    // Without the trace switch the memo lies outside the dialog, and still has the trace (of a
    // long order its last lines: traceOfALongOrder); the password never appears in it.
    QCOMPARE(m_rig->transfer->width(), 485);
    QVERIFY(m_rig->transfer->MemoDebug->geometry().left() >= m_rig->transfer->width());
    QVERIFY(trace().contains(QStringLiteral("> USER klient")));
    QVERIFY(trace().contains(QStringLiteral("> STOR koniec.txt")));
    // A new directory holds none of the files: the only size asked is the end marker's, which
    // shows that the server holds it whole.
    QCOMPARE(trace().count(QStringLiteral("> SIZE")), 1);
    QVERIFY(trace().contains(QStringLiteral("> SIZE koniec.txt")));
    QVERIFY(!trace().contains(m_rig->server->password()));
    QVERIFY(trace().contains(QStringLiteral("> QUIT")));
    QVERIFY(m_rig->waitUntilClosed()); // behind the dialog, which did not wait for it
    QVERIFY(!m_rig->transfer->Sender->Ftp()->ControlSocketOpen());
}

void TestTransfer::polishLettersInNames()
{
    // Names go to the server in the deployment's code page: a real server speaking it stores the
    // file under the customer's name, letter for letter.
    const QString name = QStringLiteral("Cennik żółty – ĄĘŚŹŻ ąęśźż.pdf");
    const QString a = addFile(name, 12345);
    QString dir;
    QCOMPARE(send(dir), int(QDialog::Accepted));
    QCOMPARE(m_rig->endStatus, QStringLiteral("Transmisja zakończona"));
    // The pattern relies on the plain ASCII start of the name alone, so a file whose Polish
    // letters or dash were mangled is still listed, and the exact comparison then fails showing
    // the wrong name.
    QCOMPARE(QDir(orderPath(dir)).entryList({QStringLiteral("Cennik*")}, QDir::Files), QStringList{name});
    QCOMPARE(contents(orderPath(dir, name)), contents(a));
    QVERIFY(zvp::CodePage::fromName(QStringLiteral("windows-1250"))
                .decode(contents(orderPath(dir, QStringLiteral("start.txt"))))
                .contains(name + QStringLiteral(" (rozmiar: ")));
}

void TestTransfer::nothingToSend()
{
    addFile(QStringLiteral("a.pdf"), 10, stSent);
    addFile(QStringLiteral("b.pdf"), 10, stSkipped);
    QString dir = QStringLiteral("kept");
    QCOMPARE(send(dir), int(QDialog::Rejected));
    QCOMPARE(m_rig->watcher->texts, QStringList{QStringLiteral("Nie ma plików do wysłania!")});
    QCOMPARE(m_rig->watcher->helpContexts, QList<int>{zvp::HelpContextErrorBox});
    QVERIFY(!m_rig->watcher->dialogs.contains(QStringLiteral("TransferDialog")));
    QCOMPARE(dir, QStringLiteral("kept"));
}

// ---- Opening the session ----------------------------------------------------------------

void TestTransfer::connectionErrors_data()
{
    QTest::addColumn<QString>("primary");
    QTest::addColumn<QString>("secondary");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("rootIsAFile");
    QTest::addColumn<QString>("text");

    // Nothing listens on 127.0.0.2 and 127.0.0.3: the connection is refused at once.
    QTest::newRow("both servers down") << "127.0.0.2" << "127.0.0.3" << "demo123" << false
                                       << "Błąd połączenia z serwerem drukarni:\nSerwer 127.0.0.3 nie odpowiada";
    QTest::newRow("password refused") << "127.0.0.1" << "127.0.0.3" << "zle" << false
                                      << "Błąd połączenia z serwerem drukarni:\nSerwer 127.0.0.1 nie akceptuje hasła";
    // Here the primary is down, so the login is tried on the secondary, and the box must name the
    // server that refused and not the first one configured.
    QTest::newRow("secondary refuses password") << "127.0.0.2" << "127.0.0.1" << "zle" << false
                                                << "Błąd połączenia z serwerem drukarni:\nSerwer 127.0.0.1 nie akceptuje hasła";
    QTest::newRow("order root cannot be made") << "127.0.0.1" << "127.0.0.1" << "demo123" << true
                                               << "Błąd połączenia z serwerem drukarni:\nSerwer 127.0.0.1 nie akceptuje katalogu zleceń";
}

void TestTransfer::connectionErrors()
{
    QFETCH(QString, primary);
    QFETCH(QString, secondary);
    QFETCH(QString, password);
    QFETCH(bool, rootIsAFile);
    QFETCH(QString, text);
    if (rootIsAFile) {
        QFile f(m_rig->server->root() + QStringLiteral("/zamowienia"));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    m_rig->set(TSettings::RowFtp1, primary);
    m_rig->set(TSettings::RowFtp2, secondary);
    m_rig->set(TSettings::RowPass, password);
    addFile(QStringLiteral("a.pdf"), 100);

    QString dir;
    QCOMPARE(send(dir), int(QDialog::Rejected));
    QCOMPARE(m_rig->watcher->texts, QStringList{text});
    QCOMPARE(m_rig->watcher->helpContexts, QList<int>{zvp::HelpContextErrorBox});
    // The box ran no event loop of its own inside the sending.
    QCOMPARE(m_rig->boxLoopLevels, QList<int>{m_rig->transferLoopLevel});
    // The dialog showed "Błąd transmisji" with "Zamknij"; the click aborts and closes.
    QCOMPARE(m_rig->endStatus, QStringLiteral("Błąd transmisji"));
    QCOMPARE(m_rig->endButton, QStringLiteral("Zamknij"));
    QCOMPARE(m_rig->transfer->StatusText(), QStringLiteral("Transmisja przerwana"));
    QCOMPARE(states(), QStringList{QStringLiteral("Przygotowany")});
    QVERIFY(m_rig->waitUntilClosed()); // behind the dialog, which did not wait for it
    QVERIFY(!m_rig->transfer->Sender->Ftp()->ControlSocketOpen());
    if (primary == QLatin1String("127.0.0.2") && secondary == QLatin1String("127.0.0.3"))
        QVERIFY(!trace().contains(QStringLiteral("> QUIT"))); // nothing to quit
    else
        QVERIFY(trace().contains(QStringLiteral("> QUIT")));
}

void TestTransfer::secondaryServer()
{
    m_rig->set(TSettings::RowFtp1, QStringLiteral("127.0.0.2"));
    const QString a = addFile(QStringLiteral("a.pdf"), 5000);
    QString dir;
    QCOMPARE(send(dir), int(QDialog::Accepted));
    QCOMPARE(m_rig->endStatus, QStringLiteral("Transmisja zakończona"));
    QCOMPARE(m_rig->transfer->Sender->Ftp()->HostName(), QStringLiteral("127.0.0.1"));
    QCOMPARE(contents(orderPath(dir, QStringLiteral("a.pdf"))), contents(a));
    QVERIFY(m_rig->watcher->texts.isEmpty());
}

void TestTransfer::numberedDirectoryNames()
{
    m_rig->set(TSettings::RowDebug, QStringLiteral("1"));
    addFile(QStringLiteral("a.pdf"), 300);
    QStringList made;
    for (int i = 0; i < 3; ++i) {
        m_rig->list->SetState(0, stPrepared);
        QString dir; // a new list each time, in the same minute
        QCOMPARE(send(dir), int(QDialog::Accepted));
        made << dir;
        QVERIFY(QFile::exists(orderPath(dir, QStringLiteral("a.pdf"))));
        QVERIFY(QFile::exists(orderPath(dir, QStringLiteral("koniec.txt"))));
        // The memo follows the trace: its last lines are in sight, in every send.
        const QScrollBar *bar = m_rig->transfer->MemoDebug->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QVERIFY2(bar->value() == bar->maximum(), qPrintable(QStringLiteral("send %1: %2 of %3").arg(i).arg(bar->value()).arg(bar->maximum())));
    }
    QCOMPARE(made, (QStringList{OrderRig::FixedDir, OrderRig::FixedDir + QStringLiteral("_1"), OrderRig::FixedDir + QStringLiteral("_2")}));
    QStringList onServer = QDir(m_rig->server->root() + QStringLiteral("/zamowienia")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    onServer.sort();
    QCOMPARE(onServer, made);
    // The trace switch widens the dialog so that the memo is seen.
    QCOMPARE(m_rig->transfer->width(), 851);
    QVERIFY(m_rig->transfer->MemoDebug->geometry().right() < m_rig->transfer->width());
    QVERIFY(trace().contains(QStringLiteral("> CDUP")));
}

// A reader who scrolled back in the trace keeps their place while the order goes on.
void TestTransfer::memoStaysWhereTheReaderScrolled()
{
    m_rig->set(TSettings::RowDebug, QStringLiteral("1"));
    for (const char *name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"})
        addFile(QString::fromLatin1(name), 300);
    QScrollBar *bar = m_rig->transfer->MemoDebug->verticalScrollBar();
    int maximumThen = -1;
    SingleHandler reader;
    reader.set(m_rig->transfer->Sender, &TOrderSender::trace, this, [&](const QString &line) {
        if (maximumThen < 0 && line.startsWith(QStringLiteral("> STOR koniec.txt"))) {
            m_rig->transfer->ShowFigures();
            maximumThen = bar->maximum();
            bar->setValue(1); // as the reader's wheel does
        }
    });
    QString dir;
    QCOMPARE(send(dir), int(QDialog::Accepted));
    QVERIFY(maximumThen > 1);
    QVERIFY(m_rig->waitUntilClosed());
    QVERIFY(trace().contains(QStringLiteral("> QUIT")));
    QVERIFY(bar->maximum() > maximumThen);
    QCOMPARE(bar->value(), 1);
}

// An order of many files: with the trace switch off, the memo that nobody sees keeps the
// trace's end (its last lines, as the sender said them), not a line for every command and reply
// of every file, which would grow the dialog by kilobytes per file of a long order. With the
// switch on the memo keeps every line.
void TestTransfer::traceOfALongOrder_data()
{
    QTest::addColumn<bool>("traceShown");
    QTest::newRow("trace off") << false;
    QTest::newRow("trace on") << true;
}

void TestTransfer::traceOfALongOrder()
{
    QFETCH(bool, traceShown);
    m_rig->set(TSettings::RowDebug, traceShown ? QStringLiteral("1") : QStringLiteral("0"));
    // Several trace lines per file: more than the hidden memo keeps.
    const int files = TransferDialog::HiddenTraceLines / 2;
    for (int i = 0; i < files; ++i)
        addFile(QStringLiteral("f%1.pdf").arg(i, 3, 10, QLatin1Char('0')), 100);
    QStringList said; // the whole trace of the send
    SingleHandler listener;
    listener.set(m_rig->transfer->Sender, &TOrderSender::trace, this, [&said](const QString &line) { said << line; });
    QString dir;
    QCOMPARE(send(dir), int(QDialog::Accepted));
    QVERIFY(m_rig->waitUntilClosed());
    const QStringList memo = trace().split(u'\n');
    listener.clear();
    QVERIFY2(said.size() > 2 * TransferDialog::HiddenTraceLines, qPrintable(QString::number(said.size())));
    if (traceShown) {
        QCOMPARE(memo, said);
        return;
    }
    QVERIFY2(memo.size() >= TransferDialog::HiddenTraceLines && memo.size() <= 2 * TransferDialog::HiddenTraceLines,
             qPrintable(QString::number(memo.size())));
    QCOMPARE(memo, said.mid(said.size() - memo.size()));
    QVERIFY(!memo.contains(QStringLiteral("> USER klient")));
    QVERIFY(memo.contains(QStringLiteral("> STOR koniec.txt")));
}

void TestTransfer::keptDirectory_data()
{
    QTest::addColumn<bool>("removed");
    QTest::newRow("reused") << false;
    QTest::newRow("removed on the server") << true;
}

// A name passed in is used as it stands, even when the directory exists; no "_1" is added as for a
// new order. When the directory has gone from the server it is made again under the same name.
void TestTransfer::keptDirectory()
{
    QFETCH(bool, removed);
    const QString kept = QStringLiteral("2009-12-24_08-00");
    putOnServer(kept, QStringLiteral("earlier.pdf"), "sent before");
    // Writing a file first and then removing its directory leaves the order root in place with
    // just the order directory missing.
    if (removed)
        QVERIFY(QDir(orderPath(kept)).removeRecursively());
    const QString a = addFile(QStringLiteral("a.pdf"), 2000);
    QString dir = kept;
    QCOMPARE(send(dir), int(QDialog::Accepted));
    QCOMPARE(dir, kept);
    QCOMPARE(contents(orderPath(kept, QStringLiteral("a.pdf"))), contents(a));
    QCOMPARE(QFile::exists(orderPath(kept, QStringLiteral("earlier.pdf"))), !removed);
    QCOMPARE(trace().contains(QStringLiteral("> MKD ") + kept), removed);
    QCOMPARE(QDir(m_rig->server->root() + QStringLiteral("/zamowienia")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{kept});
}

// ---- The file loop ----------------------------------------------------------------------

// A file of the list sent by an earlier run (its end marker refused) and edited since: the
// question comes up with "start again" selected and the status line saying why, so that a mere OK
// replaces the old version instead of appending the new one's tail to it.
void TestTransfer::fileChangedSinceItWasSent()
{
    m_rig->server->faults = {QStringLiteral("refuse553:STOR koniec.txt")};
    QVERIFY(m_rig->server->restart());
    const QString a = addFile(QStringLiteral("a.pdf"), 1000);
    QString dir;
    send(dir);
    QCOMPARE(states(), QStringList{QStringLiteral("Przesłany")});
    const QByteArray old = contents(a);
    QTest::qWait(20); // another modification time
    {
        QFile f(a);
        QVERIFY(f.open(QIODevice::Append));
        f.write(QByteArray(500, 'N'));
    }
    m_rig->server->faults.clear();
    QVERIFY(m_rig->server->restart());
    m_rig->renewTransferDialog();
    m_rig->watcher->texts.clear();
    QStringList statuses;
    connect(m_rig->transfer->Sender, &TOrderSender::status, this, [&statuses](const QString &t) { statuses << t; });
    m_rig->answers.push_back({-1, false});
    const QString firstDir = dir;
    QCOMPARE(send(dir), int(QDialog::Accepted));
    QCOMPARE(dir, firstDir);
    QCOMPARE(m_rig->existsSelected, QList<int>{1});
    QVERIFY(statuses.contains(QStringLiteral("Plik a.pdf zmienił się od czasu wysłania")));
    QCOMPARE(m_rig->endStatus, QStringLiteral("Transmisja zakończona"));
    QVERIFY(!trace().contains(QStringLiteral("> APPE")));
    QCOMPARE(contents(orderPath(dir, QStringLiteral("a.pdf"))), contents(a));
    QVERIFY(contents(a) != old);
}

void TestTransfer::fileExistsAnswers_data()
{
    QTest::addColumn<int>("serverSize");   // bytes of the local file already on the server; -1: other bytes
    // Index of the choice taken in the dialog. What 0 stands for depends on the sizes: resume when
    // the server's copy is smaller, otherwise go on to the next file. In these rows 1 sends the
    // file again and 2 stops the order.
    QTest::addColumn<int>("item");
    QTest::addColumn<bool>("closeBox");
    QTest::addColumn<QString>("state");     // of the first file afterwards
    QTest::addColumn<QString>("onServer");  // "local": same as the local file, "old": unchanged
    QTest::addColumn<bool>("secondSent");   // the second file of the list was sent
    QTest::addColumn<QString>("firstItem"); // the dialog's first choice, as the user reads it

    const QString resume = QStringLiteral("Dokończyć przesyłanie (na serwerze znajduje się początkowa część pliku)");
    const QString same = QStringLiteral("Przejść do następnego pliku (pliki są tej samej wielkości, zapewne są takie same)");
    const QString larger = QStringLiteral("Przejść do następnego pliku (plik na serwerze jest większy)");
    QTest::newRow("smaller: resume") << 40000 << 0 << false << "Przesłany" << "local" << true << resume;
    // Closing the box counts as accepting the preselected choice, so the result equals that of the
    // row above and is not an abort.
    QTest::newRow("smaller: resume by close box") << 40000 << 0 << true << "Przesłany" << "local" << true << resume;
    QTest::newRow("same size: skip") << 100000 << 0 << false << "Pominięty" << "old" << true << same;
    QTest::newRow("larger: skip") << 150000 << 0 << false << "Pominięty" << "old" << true << larger;
    QTest::newRow("larger: send again") << 150000 << 1 << false << "Przesłany" << "local" << true << larger;
    // Stopping is not an error: both files stay prepared and the server's part is untouched, but
    // the dialog still ends as accepted.
    QTest::newRow("smaller: stop") << 40000 << 2 << false << "Przygotowany" << "old" << false << resume;
}

void TestTransfer::fileExistsAnswers()
{
    QFETCH(int, serverSize);
    QFETCH(int, item);
    QFETCH(bool, closeBox);
    QFETCH(QString, state);
    QFETCH(QString, onServer);
    QFETCH(bool, secondSent);
    QFETCH(QString, firstItem);

    const QString dir = QStringLiteral("zlecenie");
    const QString a = addFile(QStringLiteral("a.pdf"), 100000);
    const QString b = addFile(QStringLiteral("b.pdf"), 5000);
    // The server's copy: the first part of the file, or other bytes when it is not smaller.
    QByteArray old = contents(a).left(serverSize);
    if (serverSize >= 100000)
        old = QByteArray(serverSize, 'x');
    putOnServer(dir, QStringLiteral("a.pdf"), old);

    m_rig->answers.push_back({item, closeBox});
    QString orderDir = dir;
    // "Przerwać" (item 2) ends the send as "Przerwij" does.
    const bool stopped = item == 2;
    QCOMPARE(send(orderDir), stopped ? int(QDialog::Rejected) : int(QDialog::Accepted));
    QCOMPARE(stopped ? m_rig->transfer->StatusText() : m_rig->endStatus,
             stopped ? QStringLiteral("Transmisja przerwana") : QStringLiteral("Transmisja zakończona"));

    QCOMPARE(m_rig->existsSeen.size(), 1);
    const QStringList seen = m_rig->existsSeen.first().split(QLatin1Char('|'));
    QCOMPARE(seen[0], QStringLiteral("a.pdf"));
    QCOMPARE(seen[1], FormatSize(serverSize) + QLatin1Char(' '));
    QCOMPARE(seen[2], FormatSize(100000) + QLatin1Char(' '));
    QCOMPARE(seen[3], firstItem);

    QCOMPARE(states().first(), state);
    QCOMPARE(states().last(), secondSent ? QStringLiteral("Przesłany") : QStringLiteral("Przygotowany"));
    QCOMPARE(contents(orderPath(dir, QStringLiteral("a.pdf"))), onServer == QLatin1String("local") ? contents(a) : old);
    QCOMPARE(QFile::exists(orderPath(dir, QStringLiteral("b.pdf"))), secondSent);
    // An order the customer stopped has no end marker: the print shop must not take it as whole.
    QCOMPARE(QFile::exists(orderPath(dir, QStringLiteral("koniec.txt"))), !stopped);
    if (item == 0 && serverSize < 100000)
        QVERIFY(trace().contains(QStringLiteral("> APPE a.pdf")));
}

// No answers are queued, so both dialogs get the rig's default, which here skips the file. An
// order in which nothing was uploaded still gets its end marker, and the skipped sizes bring the
// remaining figure down to zero.
void TestTransfer::allSkippedStillEnds()
{
    const QString dir = QStringLiteral("zlecenie");
    const QString a = addFile(QStringLiteral("a.pdf"), 3000);
    const QString b = addFile(QStringLiteral("b.pdf"), 4000);
    putOnServer(dir, QStringLiteral("a.pdf"), contents(a));
    putOnServer(dir, QStringLiteral("b.pdf"), contents(b));
    QString orderDir = dir;
    QCOMPARE(send(orderDir), int(QDialog::Accepted));
    QCOMPARE(m_rig->existsSeen.size(), 2);
    QCOMPARE(states(), (QStringList{QStringLiteral("Pominięty"), QStringLiteral("Pominięty")}));
    QVERIFY(QFile::exists(orderPath(dir, QStringLiteral("koniec.txt"))));
    QVERIFY(!trace().contains(QStringLiteral("> STOR a.pdf")));
    QCOMPARE(m_rig->transfer->LPozostajeRozmiar->text(), FormatSize(0) + QStringLiteral(" bajtów"));
}

void TestTransfer::sameNameTwiceInNewOrder()
{
    // A directory this order has just made holds only what the order stored: no size is asked
    // for until a second entry has the same remote name. (The list refuses a second file of one
    // name; an order handed to the sender as it is can still have one.)
    const QString first = makeFile(QStringLiteral("x/a.pdf"), 3000);
    const QString second = makeFile(QStringLiteral("y/a.pdf"), 5000);
    TOrder order;
    for (const QString &p : {first, second})
        order.Entries.append({p, qint32(QFileInfo(p).size()), stPrepared});
    m_rig->answers.push_back({1, false}); // send it again
    QCOMPARE(m_rig->sendOrder(order), int(QDialog::Accepted));
    const QString dir = order.OrderDirName;
    QCOMPARE(m_rig->existsSeen.size(), 1);
    QCOMPARE(m_rig->existsSeen.first().split(QLatin1Char('|')).value(3),
             QStringLiteral("Dokończyć przesyłanie (na serwerze znajduje się początkowa część pliku)"));
    QCOMPARE(trace().count(QStringLiteral("> SIZE a.pdf")), 1);
    QVERIFY(trace().indexOf(QStringLiteral("> SIZE a.pdf")) > trace().indexOf(QStringLiteral("> STOR a.pdf")));
    QCOMPARE(contents(orderPath(dir, QStringLiteral("a.pdf"))), contents(second));
    QCOMPARE(order.Entries[0].State, stSent);
    QCOMPARE(order.Entries[1].State, stSent);
}

// ---- "Przerwij" -------------------------------------------------------------------------

void TestTransfer::abortInDirectoryPhase()
{
    addFile(QStringLiteral("a.pdf"), 1000);
    // Click the moment the order directory is asked for.
    bool clicked = false;
    // Listens along with the dialog's own trace, which was connected first and so runs first.
    SingleHandler clicker;
    clicker.set(m_rig->transfer->Sender, &TOrderSender::trace, this, [&](const QString &m) {
        if (!clicked && m.startsWith(QStringLiteral("> CWD ") + OrderRig::FixedDir)) {
            clicked = true;
            QVERIFY(m_rig->transfer->Przerwij->isEnabled());
            m_rig->transfer->Przerwij->click();
        }
    });
    QString dir;
    QCOMPARE(send(dir), int(QDialog::Rejected));
    QVERIFY(clicked);
    QCOMPARE(m_rig->transfer->StatusText(), QStringLiteral("Transmisja przerwana"));
    QVERIFY(m_rig->watcher->texts.isEmpty());
    // The search was stopped before this send made the directory: the order keeps none, and
    // the next send searches afresh (the name may be another customer's by then).
    QCOMPARE(dir, QString());
    QVERIFY(!QDir(orderPath(OrderRig::FixedDir)).exists());
    // The dialog closed at once; the session ends behind it, with the directory's answer and QUIT.
    QVERIFY(m_rig->waitUntilClosed());
    QVERIFY(trace().contains(QStringLiteral("> QUIT")));
    QVERIFY(!m_rig->transfer->Sender->Ftp()->ControlSocketOpen());
    QCOMPARE(states(), QStringList{QStringLiteral("Przygotowany")});

    // The next "Wyślij" works at once.
    clicker.clear();
    QCOMPARE(send(dir), int(QDialog::Accepted));
    QCOMPARE(states(), QStringList{QStringLiteral("Przesłany")});
    QVERIFY(QFile::exists(orderPath(dir, QStringLiteral("a.pdf"))));
}

void TestTransfer::abortDuringUpload_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("Przerwij") << false;
    QTest::newRow("close box") << true;
}

void TestTransfer::abortDuringUpload()
{
    QFETCH(bool, closeBox);
    const QString big = addFile(QStringLiteral("big.prn"), 160 * 1024 * 1024);
    addFile(QStringLiteral("next.pdf"), 1000);

    QTimer clicker;
    connect(&clicker, &QTimer::timeout, this, [&] {
        TransferProgressBar *bar = m_rig->transfer->ProgFile;
        if (cellText(*m_rig->list, 0, OrderModel::StateColumn) == QStringLiteral("Trwa transmisja")
            && bar->Position() > bar->Max() / 20) {
            clicker.stop();
            if (closeBox)
                m_rig->transfer->close();
            else
                m_rig->transfer->Przerwij->click();
        }
    });
    clicker.start(1);
    QString dir;
    QCOMPARE(send(dir), int(QDialog::Rejected));
    QVERIFY(!clicker.isActive());
    QVERIFY(!m_rig->transfer->isVisible());
    QCOMPARE(m_rig->transfer->StatusText(), QStringLiteral("Transmisja przerwana"));
    QVERIFY(m_rig->watcher->texts.isEmpty());
    QCOMPARE(states(), (QStringList{QStringLiteral("Przygotowany"), QStringLiteral("Przygotowany")}));
    QVERIFY(!QFile::exists(orderPath(dir, QStringLiteral("next.pdf"))));
    QVERIFY(!QFile::exists(orderPath(dir, QStringLiteral("koniec.txt"))));

    // Nothing flows once the dialog has closed: the client is disconnected and ready, and the
    // server's copy stops growing (after what was already on its way) well short of the file.
    // It stops once the server has seen the end of the data connection and let go of the file.
    TFtpClient *ftp = m_rig->transfer->Sender->Ftp();
    QCOMPARE(ftp->EngineState(), ftpStIdle);
    QVERIFY(!ftp->ControlSocketOpen());
    QVERIFY(ftp->DataChannel()->State() == wsClosed);
    const QString copy = orderPath(dir, QStringLiteral("big.prn"));
    QVERIFY(QFileInfo::exists(copy));
    QTRY_VERIFY_WITH_TIMEOUT(!m_rig->server->holdsOpen(copy), 30000);
    const qint64 partial = QFileInfo(copy).size();
    QVERIFY(partial < QFileInfo(big).size() / 2);

    // The next "Wyślij" works at once and finishes the file.
    QCOMPARE(send(dir), int(QDialog::Accepted));
    QCOMPARE(m_rig->existsSeen.size(), 1);
    QVERIFY(contents(orderPath(dir, QStringLiteral("big.prn"))) == contents(big));
    QCOMPARE(states(), (QStringList{QStringLiteral("Przesłany"), QStringLiteral("Przesłany")}));
}

// ---- Progress figures -------------------------------------------------------------------

void TestTransfer::progressFigures_data()
{
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QList<int>>("fileStates");
    QTest::addColumn<qint64>("count");     // one progress report of the file being sent
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("sent");         // SentBytes once the totals are taken
    QTest::addColumn<int>("allMax");
    QTest::addColumn<int>("allPosition");  // after the report
    QTest::addColumn<int>("done");

    QTest::newRow("all prepared") << QList<int>{10000, 5000} << QList<int>{stPrepared, stPrepared}
                                  << qint64(2500) << 15000 << 0 << 150 << 25 << 2500;
    QTest::newRow("earlier attempt sent and skipped")
        << QList<int>{10000, 5000, 3000, 2000} << QList<int>{stSent, stSkipped, stInTransfer, stPrepared}
        << qint64(1000) << 20000 << 15000 << 200 << 160 << 16000;
    QTest::newRow("total under 100 bytes") << QList<int>{40, 50} << QList<int>{stPrepared, stPrepared}
                                           << qint64(40) << 90 << 0 << 1 << 0 << 40;
    QTest::newRow("resumed file counts its server part") << QList<int>{10000} << QList<int>{stInTransfer}
                                                         << qint64(7000) << 10000 << 0 << 100 << 70 << 7000;
}

void TestTransfer::progressFigures()
{
    QFETCH(QList<int>, sizes);
    QFETCH(QList<int>, fileStates);
    QFETCH(qint64, count);
    QFETCH(int, total);
    QFETCH(int, sent);
    QFETCH(int, allMax);
    QFETCH(int, allPosition);
    QFETCH(int, done);
    for (int i = 0; i < sizes.size(); ++i)
        addFile(QStringLiteral("f%1.pdf").arg(i), sizes[i], TFileState(fileStates[i]));

    // The totals as the one call of a send takes them; no server answers, so nothing moves them.
    TransferDialog &t = *m_rig->transfer;
    TOrder order = m_rig->list->Value();
    m_rig->sendNowhere(order);
    // The estimate measures time on the monotonic clock started with the totals, before this one.
    QElapsedTimer sinceTotals;
    sinceTotals.start();
    QCOMPARE(t.Sender->TotalBytes(), total);
    QCOMPARE(t.Sender->SentBytes(), sent);
    QCOMPARE(t.Sender->SentAtStart(), sent);
    QCOMPARE(t.Sender->SumAllSizes(), total);
    QCOMPARE(t.Sender->SumPendingSizes(), total - sent);
    QCOMPARE(t.LRazemRozmiar->text(), FormatSize(total) + QStringLiteral(" bajtów"));
    QCOMPARE(t.ProgAll->Max(), allMax);
    QCOMPARE(t.ProgAll->Position(), sent / 100);

    // The first report in the same instant as the totals: the rate is not known, 00:00.
    t.Sender->Progress(0);
    t.ShowFigures();
    QCOMPARE(t.LCzasDoKonca->text(), QStringLiteral("00:00"));

    QTRY_VERIFY(sinceTotals.elapsed() > 5);
    t.ProgFile->setMax(100000);
    t.Sender->Progress(count);
    QCOMPARE(t.Sender->DoneBytes(), done);
    QCOMPARE(t.ProgAll->Position(), allPosition);
    QCOMPARE(t.ProgFile->Position(), int(count / 100));
    // The labels follow within the refresh interval.
    QTRY_COMPARE(t.LWyslanoRozmiar->text(), FormatSize(done) + QStringLiteral(" bajtów"));
    QCOMPARE(t.LPozostajeRozmiar->text(), FormatSize(total - done) + QStringLiteral(" bajtów"));
    QVERIFY(t.Sender->SecondsLeft() >= 1);
    QVERIFY(t.LCzasDoKonca->text() != QLatin1String("00:00"));
}

void TestTransfer::skipMovesFigures()
{
    const QString dir = QStringLiteral("zlecenie");
    const QString a = addFile(QStringLiteral("a.pdf"), 60000);
    addFile(QStringLiteral("b.pdf"), 40000);
    putOnServer(dir, QStringLiteral("a.pdf"), contents(a));
    // At the file-exists dialog of b.pdf, a.pdf has been skipped: its size counts as sent and
    // the file bar is empty.
    putOnServer(dir, QStringLiteral("b.pdf"), "x");
    QString sentAtSecond, leftAtSecond;
    int fileBarAtSecond = -1;
    m_rig->watcher->setHandler([&](QWidget *modal) {
        if (modal != m_rig->exists.get()) {
            m_rig->watcher->leaveOpen(modal); // the transfer dialog, which ends by itself
            return;
        }
        if (m_rig->exists->LNazwa->text() == QLatin1String("b.pdf")) {
            m_rig->transfer->ShowFigures();
            sentAtSecond = m_rig->transfer->LWyslanoRozmiar->text();
            leftAtSecond = m_rig->transfer->LPozostajeRozmiar->text();
            fileBarAtSecond = m_rig->transfer->ProgFile->Position();
            m_rig->exists->setWyborItemIndex(2); // no further files
        }
        QTest::mouseClick(m_rig->exists->OK, Qt::LeftButton);
    });
    QString orderDir = dir;
    QCOMPARE(send(orderDir), int(QDialog::Rejected)); // "Przerwać" at b.pdf ends the send
    QCOMPARE(sentAtSecond, FormatSize(60000) + QStringLiteral(" bajtów"));
    QCOMPARE(leftAtSecond, FormatSize(40000) + QStringLiteral(" bajtów"));
    QCOMPARE(fileBarAtSecond, 0);
    QCOMPARE(states(), (QStringList{QStringLiteral("Pominięty"), QStringLiteral("Przygotowany")}));
}

// Provides main() with an application object and runs the private slots. The .moc file has to be
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestTransfer)
#include "tst_transfer.moc"

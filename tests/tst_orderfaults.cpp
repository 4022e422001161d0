// Whole orders under injected faults, through the real dialogs and a real FTP server: the server
// dying in the middle of a file, connections reset at each stage of the order, replies bent by a
// relay, local files that vanish before they are sent, names that cannot go into a command and
// garbage connection settings. Each ends in a clear error or a correct result, never reports a
// failure as success, and a later "Wyślij" finishes the order with every file byte-identical.
#include "app/FileListView.h"
#include "app/OrderFiles.h"
#include "order/OrderModel.h"
#include "app/MainWindow.h"
#include "ftp/FtpClient.h"
#include "platform/CodePage.h"
#include "settings/SettingsDialog.h"
#include "support/OrderCells.h"
#include "support/FtpRelay.h"
#include "support/ModalWatcher.h"
#include "support/OrderRig.h"
#include "support/PyFtpServer.h"
#include "transfer/TransferProgressBar.h"
#include "transfer/FileExistsDialog.h"
#include "transfer/TransferDialog.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

namespace {
const QString CommError = QStringLiteral("Błąd komunikacji z serwerem drukarni");
const QString Sent = QStringLiteral("Przesłany");
const QString InTransfer = QStringLiteral("Trwa transmisja");
const QString Prepared = QStringLiteral("Przygotowany");
const QString Skipped = QStringLiteral("Pominięty");

enum RelayAction { ResetOnCommand, ResetAfterReply, ReplaceReply, ReplaceReplyAlways };
} // namespace

class TestOrderFaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void serverKilledDuringSecondFile();
    void brokenExchange_data();
    void brokenExchange();
    void brokenServer_data();
    void brokenServer();
    void localFileGone_data();
    void localFileGone();
    void lineBreakInName();
    void garbageSettings_data();
    void garbageSettings();

private:
    // Every file of `paths` is on the server in `dir`, byte for byte, and so is the end marker.
    void verifyOrderComplete(const QString &dir, const QStringList &paths);
    QStringList orderDirectories() const;

    std::unique_ptr<OrderRig> m_rig;
};

void TestOrderFaults::initTestCase()
{
    // One command at a time, and no reconnection: each broken exchange shows the failure path of
    // one attempt (a reset while STOR is written together with PASV would be taken for a path
    // that cannot take two commands; that fallback, and reconnecting, have tests of their own).
    QVERIFY(OrderRig::useLoopbackDeployment("Pipelining=off\r\n"));
}

void TestOrderFaults::init()
{
    m_rig = std::make_unique<OrderRig>();
    QString why;
    QVERIFY2(m_rig->start(&why), qPrintable(why));
}

void TestOrderFaults::cleanup()
{
    if (QTest::currentTestFailed())
        qInfo().noquote() << m_rig->trace();
    m_rig.reset();
}

void TestOrderFaults::verifyOrderComplete(const QString &dir, const QStringList &paths)
{
    for (const QString &path : paths) {
        const QString copy = m_rig->orderPath(dir, QFileInfo(path).fileName());
        QVERIFY2(QFileInfo(copy).size() == QFileInfo(path).size(), qPrintable(copy));
        QVERIFY2(OrderRig::contents(copy) == OrderRig::contents(path), qPrintable(copy));
    }
    QVERIFY(QFile::exists(m_rig->orderPath(dir, QStringLiteral("start.txt"))));
    QVERIFY(QFile::exists(m_rig->orderPath(dir, QStringLiteral("koniec.txt"))));
    QCOMPARE(orderDirectories(), QStringList{dir});
}

QStringList TestOrderFaults::orderDirectories() const
{
    return QDir(m_rig->server->root() + QStringLiteral("/zamowienia")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// ---- The server dies; the list is saved, reloaded and sent again -------------------------

void TestOrderFaults::serverKilledDuringSecondFile()
{
    auto form = std::make_unique<MainWindow>();
    m_rig->attach(*form);
    form->show();
    const QString a = m_rig->makeFile(QStringLiteral("okladka.pdf"), 20000);
    const QString b = m_rig->makeFile(QStringLiteral("srodek.prn"), 96 * 1024 * 1024);
    const QString c = m_rig->makeFile(QStringLiteral("wkladka.pdf"), 30000);
    for (const QString &p : {a, b, c})
        QVERIFY(AddFileToList(*form->Order, p, stPrepared, form.get()));
    form->TrescZlecenia->setPlainText(QStringLiteral("Druk dwustronny, zszywane."));

    // The server process is killed once a tenth of the second file is on its way.
    QTimer killer;
    connect(&killer, &QTimer::timeout, this, [&] {
        TransferProgressBar *bar = m_rig->transfer->ProgFile;
        if (cellText(*form->Order, 1, OrderModel::StateColumn) == InTransfer && bar->Position() > bar->Max() / 10) {
            killer.stop();
            m_rig->server->kill();
        }
    });
    killer.start(1);
    m_rig->clickWhenEnded();
    form->MenuCommand(QStringLiteral("Wyslij"))->trigger();
    killer.stop();

    QCOMPARE(m_rig->watcher->texts, QStringList{CommError});
    QCOMPARE(m_rig->endStatus, QStringLiteral("Błąd transmisji"));
    QCOMPARE(m_rig->endButton, QStringLiteral("Zamknij"));
    QCOMPARE(m_rig->transfer->LCzasDoKonca->text(), QStringLiteral("Zatrzymano"));
    QStringList states;
    for (int i = 0; i < 3; ++i)
        states << cellText(*form->Order, i, OrderModel::StateColumn);
    QCOMPARE(states, (QStringList{Sent, InTransfer, Prepared}));
    QCOMPARE(form->Order->Value().OrderDirName, OrderRig::FixedDir);
    QVERIFY(form->windowTitle().endsWith(QStringLiteral(" - ") + OrderRig::FixedDir));
    const QString partialCopy = m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("srodek.prn"));
    QVERIFY(QFileInfo(partialCopy).size() > 0);
    QVERIFY(QFileInfo(partialCopy).size() < QFileInfo(b).size());
    QVERIFY(!QFile::exists(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("wkladka.pdf"))));
    QVERIFY(!QFile::exists(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("koniec.txt"))));

    // The customer saves the list and quits; later a fresh window loads it.
    const QString listFile = m_rig->local->filePath(QStringLiteral("zlecenie.zvk"));
    m_rig->onOtherModal = [&listFile](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal))
            ModalWatcher::chooseFile(dialog, listFile);
    };
    form->MenuCommand(QStringLiteral("Zapisz"))->trigger();
    QVERIFY(QFile::exists(listFile));
    form.reset();
    m_rig->watcher->texts.clear();

    form = std::make_unique<MainWindow>();
    m_rig->attach(*form);
    form->show();
    form->MenuCommand(QStringLiteral("Zaladuj"))->trigger();
    QCOMPARE(m_rig->watcher->texts, QStringList{});
    QCOMPARE(form->Order->Count(), 3);
    states.clear();
    for (int i = 0; i < 3; ++i)
        states << cellText(*form->Order, i, OrderModel::StateColumn);
    QCOMPARE(states, (QStringList{Sent, InTransfer, Prepared}));
    QCOMPARE(form->Order->Value().OrderDirName, OrderRig::FixedDir);

    // The server is back: the order continues in its directory, finishing the cut file first.
    QVERIFY(m_rig->server->restart());
    m_rig->clickWhenEnded();
    form->MenuCommand(QStringLiteral("Wyslij"))->trigger();
    QCOMPARE(m_rig->endStatus, QStringLiteral("Transmisja zakończona"));
    QCOMPARE(m_rig->watcher->texts, QStringList{});
    // The cut copy is the one the first attempt made from the same file, as its record (kept
    // in the user's settings) says: it is continued without a question.
    QCOMPARE(m_rig->existsSeen, QStringList{});
    const QString t = m_rig->trace();
    QVERIFY(t.contains(QStringLiteral("> APPE srodek.prn")));
    QVERIFY(!t.contains(QStringLiteral("okladka.pdf")));
    QVERIFY(t.indexOf(QStringLiteral("> APPE srodek.prn")) < t.indexOf(QStringLiteral("> STOR wkladka.pdf")));
    QVERIFY(t.indexOf(QStringLiteral("> SIZE srodek.prn")) >= 0);
    QVERIFY(t.indexOf(QStringLiteral("> SIZE srodek.prn")) < t.indexOf(QStringLiteral("> SIZE wkladka.pdf")));
    // The list came back with its note, so start.txt is the one the first attempt stored (its
    // record says so) and is not written again: it lists every file of the order and the note.
    QCOMPARE(t.count(QStringLiteral("> STOR start.txt")), 0);
    QCOMPARE(form->TrescZlecenia->toPlainText(), QStringLiteral("Druk dwustronny, zszywane."));
    const QString manifest = zvp::CodePage::fromName(QStringLiteral("windows-1250"))
                                 .decode(OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("start.txt"))));
    const QString rule = QStringLiteral("-------------------------------\r\n");
    const qsizetype listed = manifest.indexOf(QStringLiteral("Wykaz plików:\r\n"));
    QVERIFY2(listed >= 0, qPrintable(manifest));
    const QString fileLines = manifest.mid(listed).section(rule, 0, 0);
    QVERIFY2(manifest.endsWith(QStringLiteral("Dodatkowe informacje:\r\n\r\nDruk dwustronny, zszywane.\r\n")),
             qPrintable(manifest));
    QCOMPARE(fileLines, QStringLiteral("Wykaz plików:\r\n") + QStringLiteral("okladka.pdf (rozmiar: %1)\r\n").arg(cellText(*form->Order, 0, OrderModel::SizeColumn))
                            + QStringLiteral("srodek.prn (rozmiar: %1)\r\n").arg(cellText(*form->Order, 1, OrderModel::SizeColumn))
                            + QStringLiteral("wkladka.pdf (rozmiar: %1)\r\n").arg(cellText(*form->Order, 2, OrderModel::SizeColumn)));
    states.clear();
    for (int i = 0; i < 3; ++i)
        states << cellText(*form->Order, i, OrderModel::StateColumn);
    QCOMPARE(states, (QStringList{Sent, Sent, Sent}));
    QCOMPARE(form->Order->Value().OrderDirName, OrderRig::FixedDir);
    verifyOrderComplete(OrderRig::FixedDir, {a, b, c});
}

// ---- One exchange broken or bent by a relay ----------------------------------------------

void TestOrderFaults::brokenExchange_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("replyIndex");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<bool>("partial");    // an earlier attempt left the first 80,000 bytes of b.pdf
    QTest::addColumn<int>("answer");      // to the file-exists dialog in the first attempt
    QTest::addColumn<bool>("fails");      // the first attempt ends in the failure path
    QTest::addColumn<QStringList>("statesAfter");
    QTest::addColumn<QStringList>("statesFinal");

    // The order stops where the connection was lost: no file goes on a connection that is gone.
    QTest::newRow("reset during start.txt")
        << QByteArray("STOR start.txt") << int(ResetAfterReply) << 0 << QByteArray() << false << 0 << true
        << QStringList{Prepared, Prepared} << QStringList{Sent, Sent};
    QTest::newRow("reset when SIZE is sent")
        << QByteArray("SIZE b.pdf") << int(ResetOnCommand) << 0 << QByteArray() << true << 0 << true
        << QStringList{Sent, Prepared} << QStringList{Sent, Sent};
    QTest::newRow("reset during the end marker")
        << QByteArray("STOR koniec.txt") << int(ResetAfterReply) << 0 << QByteArray() << false << 0 << true
        << QStringList{Sent, Sent} << QStringList{Sent, Sent};
    QTest::newRow("reset when the end marker's STOR is sent")
        << QByteArray("STOR koniec.txt") << int(ResetOnCommand) << 0 << QByteArray() << false << 0 << true
        << QStringList{Sent, Sent} << QStringList{Sent, Sent};
    QTest::newRow("end marker refused")
        << QByteArray("STOR koniec.txt") << int(ReplaceReply) << 0 << QByteArray("553 Not allowed\r\n") << false << 0
        << true << QStringList{Sent, Sent} << QStringList{Sent, Sent};
    // The server has the whole file but says it failed: the next attempt finds it complete, and
    // as the copy is the one this order made from the same file (its record says so), nobody is
    // asked about it.
    QTest::newRow("STOR answered 552 after the data")
        << QByteArray("STOR b.pdf") << int(ReplaceReply) << 1
        << QByteArray("552 Requested file action aborted: exceeded storage allocation\r\n") << false << 0 << true
        << QStringList{Sent, InTransfer} << QStringList{Sent, Sent};
    QTest::newRow("STOR answered 421 after the data")
        << QByteArray("STOR b.pdf") << int(ReplaceReply) << 1
        << QByteArray("421 Service not available, closing control connection\r\n") << false << 0 << true
        << QStringList{Sent, InTransfer} << QStringList{Sent, Sent};
    QTest::newRow("APPE refused with 550")
        << QByteArray("APPE b.pdf") << int(ReplaceReply) << 0 << QByteArray("550 Permission denied\r\n") << true << 0
        << true << QStringList{Sent, InTransfer} << QStringList{Sent, Sent};
    // Sizes that make no sense: the file is sent whole from the start.
    QTest::newRow("SIZE answered 213 garbage")
        << QByteArray("SIZE b.pdf") << int(ReplaceReply) << 0 << QByteArray("213 garbage\r\n") << true << 0 << false
        << QStringList{Sent, Sent} << QStringList{Sent, Sent};
    QTest::newRow("SIZE negative")
        << QByteArray("SIZE b.pdf") << int(ReplaceReply) << 0 << QByteArray("213 -5\r\n") << true << 0 << false
        << QStringList{Sent, Sent} << QStringList{Sent, Sent};
    // A server that keeps giving the size from before the resume: one SIZE and one APPE per
    // file and attempt, however often it repeats itself; the order ends.
    QTest::newRow("SIZE keeps answering the size from before the APPE")
        << QByteArray("SIZE b.pdf") << int(ReplaceReplyAlways) << 0 << QByteArray("213 80000\r\n") << true << 0
        << false << QStringList{Sent, Sent} << QStringList{Sent, Sent};
    // Larger than the local file: the customer chooses to send it again.
    QTest::newRow("SIZE beyond the local file")
        << QByteArray("SIZE b.pdf") << int(ReplaceReply) << 0 << QByteArray("213 5000000000\r\n") << true << 1
        << false << QStringList{Sent, Sent} << QStringList{Sent, Sent};
}

void TestOrderFaults::brokenExchange()
{
    QFETCH(QByteArray, command);
    QFETCH(int, action);
    QFETCH(int, replyIndex);
    QFETCH(QByteArray, replacement);
    QFETCH(bool, partial);
    QFETCH(int, answer);
    QFETCH(bool, fails);
    QFETCH(QStringList, statesAfter);
    QFETCH(QStringList, statesFinal);

    FtpRelay relay;
    QVERIFY(relay.start(m_rig->server->port()));
    m_rig->set(TSettings::RowPort, QString::number(relay.port()));
    switch (action) {
    case ResetOnCommand: relay.resetOnCommand(command); break;
    case ResetAfterReply: relay.resetAfterReply(command, replyIndex); break;
    default: relay.replaceReply(command, replacement, replyIndex, action == ReplaceReplyAlways); break;
    }
    const QString a = m_rig->addFile(QStringLiteral("a.pdf"), 3000);
    const QString b = m_rig->addFile(QStringLiteral("b.pdf"), 200000);
    QString dir;
    if (partial) {
        dir = QStringLiteral("zlecenie");
        QVERIFY(m_rig->putOnServer(dir, QStringLiteral("b.pdf"), OrderRig::contents(b).left(80000)));
    }
    m_rig->answers.push_back({answer, false});

    const int result = m_rig->send(dir);
    QCOMPARE(relay.fired(), 1);
    QCOMPARE(m_rig->states(), statesAfter);
    if (fails) {
        QCOMPARE(m_rig->watcher->texts, QStringList{CommError});
        QCOMPARE(m_rig->endStatus, QStringLiteral("Błąd transmisji"));
        QCOMPARE(m_rig->endButton, QStringLiteral("Zamknij"));
        QCOMPARE(m_rig->transfer->LCzasDoKonca->text(), QStringLiteral("Zatrzymano"));
        QVERIFY(m_rig->waitUntilClosed()); // behind the dialog, which did not wait for it
        QVERIFY(!m_rig->transfer->Sender->Ftp()->ControlSocketOpen());
        // No end marker of this attempt: the print shop must not take the order as complete.
        if (!command.startsWith("STOR koniec.txt"))
            QVERIFY(!QFile::exists(m_rig->orderPath(dir, QStringLiteral("koniec.txt"))));

        // The customer may quit before trying again: that the end marker is still owed is kept
        // in the user's settings, not in the dialog.
        if (command.startsWith("STOR koniec.txt"))
            m_rig->renewTransferDialog();

        // The line is sound again: the next "Wyślij" finishes the order.
        relay.clearRules();
        m_rig->watcher->texts.clear();
        m_rig->existsSeen.clear();
        const QString firstDir = dir;
        QCOMPARE(m_rig->send(dir), int(QDialog::Accepted));
        QCOMPARE(dir, firstDir);
    } else {
        QCOMPARE(result, int(QDialog::Accepted));
        if (action == ReplaceReplyAlways) {
            QCOMPARE(m_rig->existsSeen.size(), 1);
            QCOMPARE(m_rig->trace().count(QStringLiteral("> SIZE b.pdf")), 1);
            QCOMPARE(m_rig->trace().count(QStringLiteral("> APPE b.pdf")), 1);
        } else {
            QCOMPARE(m_rig->existsSeen.size(), answer == 1 ? 1 : 0);
        }
        if (answer == 1)
            QCOMPARE(m_rig->existsSeen.first().section(QLatin1Char('|'), 1, 1),
                     FormatSize(5000000000LL) + QLatin1Char(' '));
    }
    QCOMPARE(m_rig->watcher->texts, QStringList{});
    QCOMPARE(m_rig->endStatus, QStringLiteral("Transmisja zakończona"));
    QCOMPARE(m_rig->states(), statesFinal);
    verifyOrderComplete(dir, {a, b});
    if (command.startsWith("STOR koniec.txt")) {
        // Only the manifest and the marker went again; the files were not touched.
        const QString t = m_rig->trace();
        QVERIFY(t.contains(QStringLiteral("> STOR koniec.txt")));
        QVERIFY(!t.contains(QStringLiteral("a.pdf")));
        QVERIFY(!t.contains(QStringLiteral("b.pdf")));
    }

    // Once complete, the list has nothing left to send.
    m_rig->watcher->texts.clear();
    QCOMPARE(m_rig->send(dir), int(QDialog::Rejected));
    QCOMPARE(m_rig->watcher->texts, QStringList{QStringLiteral("Nie ma plików do wysłania!")});
}

// ---- A server that misbehaves: stalls, floods, extra replies, a CWD that always succeeds ----

void TestOrderFaults::brokenServer_data()
{
    QTest::addColumn<QStringList>("faults");  // of the server (scripts/ftpserver.py --fault)
    QTest::addColumn<int>("bSize");
    QTest::addColumn<QString>("box");         // empty: the order succeeds at once
    QTest::addColumn<QStringList>("statesAfter");
    const QString lost = QStringLiteral("Błąd połączenia z serwerem drukarni:\nSerwer 127.0.0.1 przerwał połączenie");
    const QString rootRefused = QStringLiteral("Błąd połączenia z serwerem drukarni:\nSerwer 127.0.0.1 "
                                               "nie akceptuje katalogu zleceń");

    // Nothing moves: the order ends after the engine's stall time-out, the file is resumable.
    QTest::newRow("the data connection is no longer read in the middle of a file")
        << QStringList{QStringLiteral("stall:b.pdf:300000")} << 24000000 << CommError
        << QStringList{Sent, InTransfer};
    QTest::newRow("silence after STOR") << QStringList{QStringLiteral("silent:STOR b.pdf")} << 200000 << CommError
                                        << QStringList{Sent, InTransfer};
    QTest::newRow("STOR answered with a line without a code")
        << QStringList{QStringLiteral("nocode:STOR b.pdf")} << 200000 << CommError << QStringList{Sent, InTransfer};
    QTest::newRow("silence after the end marker's STOR")
        << QStringList{QStringLiteral("silent:STOR koniec.txt")} << 200000 << CommError << QStringList{Sent, Sent};
    // A reply nobody asked for: the replies and the commands are out of step, and the connection
    // is not trusted again (here every session of this server is; without reconnection the
    // order ends before anything is stored).
    QTest::newRow("an extra reply after TYPE") << QStringList{QStringLiteral("extra:TYPE")} << 200000 << lost
                                               << QStringList{Prepared, Prepared};
    QTest::newRow("an extra reply after CWD") << QStringList{QStringLiteral("extra:CWD")} << 200000 << lost
                                              << QStringList{Prepared, Prepared};
    // Floods: the order goes on, or ends with the failure path; memory stays bounded (bench/run).
    QTest::newRow("a flood on the data connection of an upload")
        << QStringList{QStringLiteral("dataflood:b.pdf")} << 4000000 << QString() << QStringList{Sent, Sent};
    QTest::newRow("a flood on the control connection")
        << QStringList{QStringLiteral("ctlflood:STOR b.pdf")} << 200000 << CommError << QStringList{Sent, InTransfer};
    // A file's answer after a long reply, then the close: the answer counts (the file is sent),
    // and without a reconnection the order cannot go on to its check and end marker.
    QTest::newRow("a close after a long reply")
        << QStringList{QStringLiteral("longclose:b.pdf")} << 200000 << CommError << QStringList{Sent, Sent};
    // Every name "exists": the numbered search ends, as for a refused order root.
    QTest::newRow("a CWD that always succeeds") << QStringList{QStringLiteral("cwd250")} << 200000 << rootRefused
                                                << QStringList{Prepared, Prepared};
}

void TestOrderFaults::brokenServer()
{
    QFETCH(QStringList, faults);
    QFETCH(int, bSize);
    QFETCH(QString, box);
    QFETCH(QStringList, statesAfter);
    m_rig->server->faults = faults;
    QVERIFY(m_rig->server->restart());
    m_rig->transfer->Sender->Ftp()->setStallTimeout(500);
    const QString a = m_rig->addFile(QStringLiteral("a.pdf"), 3000);
    const QString b = m_rig->addFile(QStringLiteral("b.pdf"), bSize);
    m_rig->answers.push_back({0, false}); // a copy left by the first attempt is finished

    QString dir;
    m_rig->send(dir);
    QCOMPARE(m_rig->states(), statesAfter);
    const QString trace = m_rig->trace();
    if (box.isEmpty()) {
        QVERIFY2(m_rig->watcher->texts.isEmpty(), qPrintable(m_rig->watcher->texts.join(u'|') + trace));
        QCOMPARE(m_rig->endStatus, QStringLiteral("Transmisja zakończona"));
        QCOMPARE(dir, OrderRig::FixedDir);
        verifyOrderComplete(dir, {a, b});
        return;
    }
    QCOMPARE(m_rig->watcher->texts, QStringList{box});
    QCOMPARE(m_rig->endStatus, QStringLiteral("Błąd transmisji"));
    QCOMPARE(m_rig->endButton, QStringLiteral("Zamknij"));
    QVERIFY(m_rig->waitUntilClosed()); // behind the dialog, which did not wait for it
    QVERIFY(!m_rig->transfer->Sender->Ftp()->ControlSocketOpen());
    // What the list says was sent is on the server; nothing claims more.
    for (int i = 0; i < 2; ++i) {
        const QString path = i == 0 ? a : b;
        const QString copy = m_rig->orderPath(dir, QFileInfo(path).fileName());
        if (statesAfter[i] == Sent)
            QCOMPARE(OrderRig::contents(copy), OrderRig::contents(path));
        else
            QVERIFY2(QFileInfo(copy).size() < QFileInfo(path).size(), qPrintable(copy));
    }
    QVERIFY(!QFile::exists(m_rig->orderPath(dir, QStringLiteral("koniec.txt"))));

    // The server is sound again: the next "Wyślij" finishes the order.
    m_rig->server->faults.clear();
    QVERIFY(m_rig->server->restart());
    m_rig->watcher->texts.clear();
    QCOMPARE(m_rig->send(dir), int(QDialog::Accepted));
    QVERIFY2(m_rig->watcher->texts.isEmpty(), qPrintable(m_rig->watcher->texts.join(u'|')));
    QCOMPARE(m_rig->endStatus, QStringLiteral("Transmisja zakończona"));
    QCOMPARE(m_rig->states(), (QStringList{Sent, Sent}));
    verifyOrderComplete(dir, {a, b});
}

// ---- Local files that are gone by the time they are sent ---------------------------------

void TestOrderFaults::localFileGone_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("deleted") << false;
    QTest::newRow("replaced by a folder") << true; // unreadable also for root
}

void TestOrderFaults::localFileGone()
{
    QFETCH(bool, folder);
    const QString a = m_rig->addFile(QStringLiteral("a.pdf"), 3000);
    const QString b = m_rig->addFile(QStringLiteral("b.pdf"), 5000);
    const QString c = m_rig->addFile(QStringLiteral("c.pdf"), 7000);
    const QByteArray bBytes = OrderRig::contents(b);
    QVERIFY(QFile::remove(b));
    if (folder)
        QVERIFY(QDir().mkdir(b));

    QString dir;
    QCOMPARE(m_rig->send(dir), int(QDialog::Accepted));
    QCOMPARE(m_rig->endStatus, QStringLiteral("Błąd transmisji"));
    QCOMPARE(OrderRig::contents(m_rig->orderPath(dir, QStringLiteral("a.pdf"))), OrderRig::contents(a));
    if (folder) {
        // Found before anything of it is sent: the entry stays as it was.
        QCOMPARE(m_rig->watcher->texts,
                 QStringList{QDir::toNativeSeparators(b)
                             + QStringLiteral(":\nTo jest folder, a nie plik.\nDo listy można dodawać tylko pliki")});
        QCOMPARE(m_rig->states(), (QStringList{Sent, Prepared, Prepared}));
        QVERIFY(!QFile::exists(m_rig->orderPath(dir, QStringLiteral("b.pdf"))));
    } else {
        // The box names the file and why (the disk, not the server); the entry stays as it was.
        QCOMPARE(m_rig->watcher->texts,
                 QStringList{QStringLiteral("Plik %1 nie został wysłany: nie ma go już na dysku.\nGdy plik będzie na "
                                            "dysku (albo po usunięciu go z listy), ponowne wysłanie zestawu dokończy "
                                            "zlecenie.").arg(QDir::toNativeSeparators(b))});
        QCOMPARE(m_rig->states(), (QStringList{Sent, Prepared, Prepared}));
        QVERIFY(!QFile::exists(m_rig->orderPath(dir, QStringLiteral("b.pdf"))));
    }
    QVERIFY(!QFile::exists(m_rig->orderPath(dir, QStringLiteral("c.pdf"))));
    QVERIFY(!QFile::exists(m_rig->orderPath(dir, QStringLiteral("koniec.txt"))));

    // The customer puts the file back: the order goes on from it.
    if (folder)
        QVERIFY(QDir().rmdir(b));
    {
        QFile f(b);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bBytes), qint64(bBytes.size()));
    }
    m_rig->watcher->texts.clear();
    QCOMPARE(m_rig->send(dir), int(QDialog::Accepted));
    QCOMPARE(m_rig->watcher->texts, QStringList{});
    QCOMPARE(m_rig->states(), (QStringList{Sent, Sent, Sent}));
    verifyOrderComplete(dir, {a, b, c});
}

// ---- A name that cannot go into a command ------------------------------------------------

void TestOrderFaults::lineBreakInName()
{
#ifdef Q_OS_WIN
    QSKIP("a Windows file name cannot hold a line break (control characters are refused by the file "
          "system), so no file on the list can have one");
#endif
    const QString good = m_rig->addFile(QStringLiteral("dobry.pdf"), 4000);
    m_rig->addFile(QStringLiteral("zły\nDELE dobry.pdf"), 2000);
    const QString last = m_rig->addFile(QStringLiteral("ostatni.pdf"), 1000);
    QString dir;
    // Every name is checked before anything of the order is sent: no connection, no start.txt
    // naming it, no file of the order on the server.
    QCOMPARE(m_rig->send(dir), int(QDialog::Rejected));
    QCOMPARE(m_rig->watcher->texts.size(), 1);
    const QString text = m_rig->watcher->texts.first();
    QVERIFY2(text.startsWith(QStringLiteral("Pliku „")) && text.contains(QStringLiteral("zły DELE dobry.pdf”"))
                 && text.contains(QStringLiteral("znak końca wiersza")),
             qPrintable(text));
    QVERIFY(!m_rig->watcher->dialogs.contains(QStringLiteral("TransferDialog")));
    QVERIFY(dir.isEmpty());
    QVERIFY(m_rig->trace().isEmpty());
    QCOMPARE(m_rig->states(), (QStringList{Prepared, Prepared, Prepared}));
    QCOMPARE(orderDirectories(), QStringList{});

    // Without that entry the order completes.
    m_rig->list->Remove(1);
    m_rig->watcher->texts.clear();
    QCOMPARE(m_rig->send(dir), int(QDialog::Accepted));
    QCOMPARE(m_rig->watcher->texts, QStringList{});
    QCOMPARE(m_rig->states(), (QStringList{Sent, Sent}));
    verifyOrderComplete(dir, {good, last});
}

// ---- Garbage in the settings -------------------------------------------------------------

void TestOrderFaults::garbageSettings_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::newRow("port abc") << "127.0.0.1" << "abc";
    QTest::newRow("port 99999") << "127.0.0.1" << "99999";
    QTest::newRow("port empty") << "127.0.0.1" << "";
    QTest::newRow("hosts empty") << "" << "21";
    QTest::newRow("hosts blank") << "  " << "21";
}

void TestOrderFaults::garbageSettings()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    const QString goodPort = m_rig->settings->Values().Port;
    m_rig->set(TSettings::RowFtp1, host);
    m_rig->set(TSettings::RowFtp2, host);
    if (host == QLatin1String("127.0.0.1"))
        m_rig->set(TSettings::RowPort, port);
    const QString a = m_rig->addFile(QStringLiteral("a.pdf"), 3000);
    QString dir;
    QCOMPARE(m_rig->send(dir), int(QDialog::Rejected));
    QCOMPARE(m_rig->watcher->texts, QStringList{QStringLiteral("Błąd połączenia z serwerem drukarni:\nSerwer ")
                                                + host + QStringLiteral(" nie odpowiada")});
    QCOMPARE(m_rig->endStatus, QStringLiteral("Błąd transmisji"));
    QCOMPARE(m_rig->states(), QStringList{Prepared});
    QVERIFY(dir.isEmpty());

    // Corrected settings: the same dialog sends the order.
    m_rig->set(TSettings::RowFtp1, QStringLiteral("127.0.0.1"));
    m_rig->set(TSettings::RowFtp2, QStringLiteral("127.0.0.1"));
    m_rig->set(TSettings::RowPort, goodPort);
    m_rig->watcher->texts.clear();
    QCOMPARE(m_rig->send(dir), int(QDialog::Accepted));
    QCOMPARE(m_rig->states(), QStringList{Sent});
    verifyOrderComplete(dir, {a});
}

QTEST_MAIN(TestOrderFaults)
#include "tst_orderfaults.moc"

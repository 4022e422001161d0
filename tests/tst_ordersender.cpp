// The sending of an order without any window (Qt Core and Qt Network only): TOrderSender in this
// process against a real FTP server (pyftpdlib) started by the test, its questions answered by
// a script. A whole order byte for byte on the server and the states it went through, the
// answers to a file that is on the server already, "Przerwij" during a file and during the
// question, and a refused log-in.
#include "OrderSenderTestFixture.h"

class TestOrderSender : public OrderSenderTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { OrderSenderTestFixture::initTestCase(); }
    void init() { OrderSenderTestFixture::init(); }
    void cleanup() { OrderSenderTestFixture::cleanup(); }

    void wholeOrder_data();
    void wholeOrder();
    void fileOnServer_data();
    void fileOnServer();
    void abort_data();
    void abort();
    void refusedLogin_data();
    void refusedLogin();
    void listedSizes_data();
    void listedSizes();
};

// ---- A whole order ------------------------------------------------------------------------------

void TestOrderSender::wholeOrder_data()
{
    QTest::addColumn<QString>("server");     // what the server holds before
    QTest::addColumn<QString>("primary");    // the primary server's address
    QTest::addColumn<QStringList>("way");    // the states from the log-in to the order directory
    QTest::addColumn<QString>("dir");

    const QStringList make = {"MakingOrderDir", "EnteringMadeOrderDir"};
    QTest::newRow("new server") << "" << "127.0.0.1"
        << LogIn + QStringList{"MakingRoot", "EnteringMadeRoot", "EnteringOrderDir"} + make << NewDir;
    QTest::newRow("zamowienia there") << "zamowienia" << "127.0.0.1"
        << LogIn + QStringList{"EnteringOrderDir"} + make << NewDir;
    QTest::newRow("name taken: the next number") << "zamowienia/" + NewDir << "127.0.0.1"
        << LogIn + QStringList{"EnteringOrderDir", "LeavingTakenDir", "EnteringOrderDir"} + make << NewDir + "_1";
    // Nothing listens at 127.0.0.2: the secondary server takes the order.
    QStringList secondary = LogIn;
    secondary.insert(1, QStringLiteral("ConnectingSecondary"));
    QTest::newRow("primary does not answer") << "zamowienia" << "127.0.0.2"
        << secondary + QStringList{"EnteringOrderDir"} + make << NewDir;
}

void TestOrderSender::wholeOrder()
{
    QFETCH(QString, server);
    QFETCH(QString, primary);
    QFETCH(QStringList, way);
    QFETCH(QString, dir);
    if (!server.isEmpty())
        QVERIFY(QDir().mkpath(m_server->root() + QLatin1Char('/') + server));

    const QString a = makeFile(QStringLiteral("ulotka żółta.pdf"), 1234);
    const QString b = makeFile(QStringLiteral("plakat.prn"), 3 * 1024 * 1024 + 17);
    TOrder order;
    QVERIFY(order.Add(a, stPrepared));
    QVERIFY(order.Add(b, stPrepared));
    order.Note = QStringLiteral("A4, 100 sztuk\u2029kreda 170 g");
    TSettings s = settings();
    s.Ftp1 = primary;
    send(order, s);

    QCOMPARE(m_questions->errors, QStringList());
    QCOMPARE(m_questions->asked, QStringList()); // a directory made now holds no copy to ask about
    QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::Completed);
    QCOMPARE(m_sender->CurrentState(), TOrderSender::State::Finished);
    QCOMPARE(m_events, way + QStringList({"SendingManifest",
                                         "ulotka żółta.pdf: Trwa transmisja", "Uploading",
                                         "ulotka żółta.pdf: Przesłany",
                                         "plakat.prn: Trwa transmisja", "plakat.prn: Przesłany",
                                         "CheckingSizes", "SendingEndMarker", "CheckingEndMarker", "Quitting", "Finished"}));
    QCOMPARE(m_statuses, (QStringList{"Nawiązywanie połączenia", "Trwa transmisja", "Kończenie transmisji",
                                      "Transmisja zakończona"}));
    QCOMPARE(m_dirsEntered, QStringList{dir});
    QCOMPARE(m_sender->OrderDirName(), dir);
    QCOMPARE(m_sender->Order().Entries.size(), qsizetype(2));
    QCOMPARE(m_sender->Order().Entries[0].State, stSent);
    QCOMPARE(m_sender->Order().Entries[1].State, stSent);
    QCOMPARE(m_sender->SentBytes(), 1234 + 3 * 1024 * 1024 + 17);

    // On the server: the order's directory with the files, start.txt and koniec.txt, nothing else.
    QCOMPARE(serverFiles(dir), (QStringList{"koniec.txt", "plakat.prn", "start.txt", "ulotka żółta.pdf"}));
    QVERIFY(fileContents(serverPath(dir, QStringLiteral("ulotka żółta.pdf"))) == fileContents(a));
    QVERIFY(fileContents(serverPath(dir, QStringLiteral("plakat.prn"))) == fileContents(b));
    // In windows-1250, sizes grouped by the Polish locale's no-break space (0xA0).
    const QByteArray rule = "-------------------------------\r\n";
    QCOMPARE(fileContents(serverPath(dir, QStringLiteral("start.txt"))),
             "zlecenia@zolw.pl\r\n"
             "Firma Drukarnia \xAF\xF3\xB3w przesy\xB3" "a pliki do drukarni\r\n"
             "\r\n" + rule +
             "Pliki znajduj\xB9 si\xEA tu: ftp://klient@10.0.0.7/zamowienia/" + dir.toLatin1() + "\r\n" + rule +
             "Wykaz plik\xF3w:\r\n"
             "ulotka \xBF\xF3\xB3ta.pdf (rozmiar: 1\xA0" "234)\r\n"
             "plakat.prn (rozmiar: 3\xA0" "145\xA0" "745)\r\n" + rule +
             "\r\n"
             "Dodatkowe informacje:\r\n"
             "\r\n"
             "A4, 100 sztuk\r\n"
             "kreda 170 g\r\n");
    QCOMPARE(fileContents(serverPath(dir, QStringLiteral("koniec.txt"))),
             QByteArray("zlecenia@zolw.pl\r\nFirma Drukarnia \xAF\xF3\xB3w zako\xF1" "czy\xB3" "a przesy\xB3"
                        "anie plik\xF3w\r\n\r\n"));
    QStringList orders = QDir(m_server->root() + Zamowienia).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    orders.removeAll(NewDir);
    orders.removeAll(dir);
    QCOMPARE(orders, QStringList());
}

// ---- A file of the order is on the server already ---------------------------------------------

void TestOrderSender::fileOnServer_data()
{
    QTest::addColumn<int>("answer");       // TExistsChoice
    QTest::addColumn<bool>("later");       // answered from the event loop, not inside the question
    QTest::addColumn<int>("serverSize");   // of the copy of a.pdf (5000 bytes here)
    QTest::addColumn<bool>("head");        // the copy is the local file's beginning, else other bytes
    QTest::addColumn<bool>("replaced");    // the copy is the local file afterwards, else kept
    QTest::addColumn<QStringList>("tail"); // the events after the question
    QTest::addColumn<QStringList>("states"); // of a.pdf and b.pdf afterwards
    QTest::addColumn<QString>("upload");   // of a.pdf, as the server completed it ("": none)

    const QStringList sendB = {"AskingSize", "b.pdf: Trwa transmisja", "Uploading", "b.pdf: Przesłany"};
    const QStringList end = {"CheckingSizes", "SendingEndMarker", "CheckingEndMarker", "Quitting", "Finished"};
    const QStringList sendA = {"a.pdf: Trwa transmisja", "Uploading", "a.pdf: Przesłany"};
    const QStringList bothSent = {"Przesłany", "Przesłany"};

    // The rest appended after the part on the server (APPE): byte for byte the local file.
    QTest::newRow("resume") << int(ecResume) << false << 2000 << true << true << sendA + sendB + end << bothSent
                            << "APPE a.pdf 3000";
    QTest::newRow("resume, answered later") << int(ecResume) << true << 2000 << true << true << sendA + sendB + end
                                            << bothSent << "APPE a.pdf 3000";
    QTest::newRow("overwrite a larger copy") << int(ecRestart) << false << 7000 << false << true
                                             << sendA + sendB + end << bothSent << "STOR a.pdf 5000";
    QTest::newRow("overwrite a part") << int(ecRestart) << true << 2000 << true << true << sendA + sendB + end
                                      << bothSent << "STOR a.pdf 5000";
    QTest::newRow("skip") << int(ecSkip) << false << 5000 << false << false
                          << QStringList{"a.pdf: Pominięty"} + sendB + end
                          << QStringList{"Pominięty", "Przesłany"} << "";
    // "Przerwać": the send ends as "Przerwij" ends it; the entries keep their states, and no end
    // marker tells the print shop the order is whole.
    const QStringList aborted = {"Quitting", "Aborted"};
    QTest::newRow("stop") << int(ecStop) << false << 5000 << false << false << aborted
                          << QStringList{"Trwa transmisja", "Przygotowany"} << "";
    QTest::newRow("stop, answered later") << int(ecStop) << true << 2000 << true << false << aborted
                                          << QStringList{"Trwa transmisja", "Przygotowany"} << "";
}

void TestOrderSender::fileOnServer()
{
    QFETCH(int, answer);
    QFETCH(bool, later);
    QFETCH(int, serverSize);
    QFETCH(bool, head);
    QFETCH(bool, replaced);
    QFETCH(QStringList, tail);
    QFETCH(QStringList, states);
    QFETCH(QString, upload);

    const QString a = makeFile(QStringLiteral("a.pdf"), 5000);
    const QString b = makeFile(QStringLiteral("b.pdf"), 3000);
    const QByteArray copy = head ? fileContents(a).left(serverSize) : QByteArray(serverSize, 'x');
    QVERIFY(putOnServer(NewDir, QStringLiteral("a.pdf"), copy));
    // An order sent before into NewDir: a.pdf was on its way, b.pdf not yet.
    TOrder order;
    order.OrderDirName = NewDir;
    QVERIFY(order.Add(a, stInTransfer));
    QVERIFY(order.Add(b, stPrepared));
    m_questions->answers = {TExistsChoice(answer)};
    m_questions->later = later;
    send(order, settings());

    QCOMPARE(m_questions->asked, QStringList{"a.pdf|" + QString::number(serverSize) + "|5000"});
    QCOMPARE(m_questions->errors, QStringList());
    const bool stopped = answer == int(ecStop);
    QCOMPARE(m_sender->EndedAs(), stopped ? TOrderSender::Outcome::Aborted : TOrderSender::Outcome::Completed);
    QCOMPARE(m_events, LogIn + QStringList({"EnteringOrderDir", "SendingManifest", "AskingSize", "AwaitingAnswer"}) + tail);
    QCOMPARE(m_dirsEntered, QStringList{NewDir});
    const QList<TOrderEntry> &entries = m_sender->Order().Entries;
    QCOMPARE((QStringList{FileStateText[entries[0].State], FileStateText[entries[1].State]}), states);

    const QByteArray after = fileContents(serverPath(NewDir, QStringLiteral("a.pdf")));
    if (replaced)
        QVERIFY2(after == fileContents(a), qPrintable(QStringLiteral("%1 bytes on the server").arg(after.size())));
    else
        QVERIFY(after == copy);
    QCOMPARE(QFile::exists(serverPath(NewDir, QStringLiteral("b.pdf"))), states[1] == FileStateText[stSent]);
    if (states[1] == FileStateText[stSent])
        QVERIFY(fileContents(serverPath(NewDir, QStringLiteral("b.pdf"))) == fileContents(b));
    QCOMPARE(QFile::exists(serverPath(NewDir, QStringLiteral("koniec.txt"))), !stopped);
    // Only the missing tail went over the wire when resumed.
    QStringList uploads = upload.isEmpty() ? QStringList() : QStringList{upload};
    if (states[1] == FileStateText[stSent])
        uploads << QStringLiteral("STOR b.pdf 3000");
    QTRY_COMPARE(fileUploads(), uploads);
}

// ---- "Przerwij" ---------------------------------------------------------------------------------

void TestOrderSender::abort_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<QStringList>("tail"); // the events from the file on
    // The upload is cut: no QUIT waits behind a data connection that is still sending.
    QTest::newRow("during a file") << "file"
        << QStringList{"AskingSize", "srodek.prn: Trwa transmisja", "Uploading", "srodek.prn: Przygotowany", "Aborted"};
    // The question is open: the session ends with QUIT, and an answer that comes afterwards
    // sends nothing.
    QTest::newRow("while asked") << "question"
        << QStringList{"AskingSize", "AwaitingAnswer", "srodek.prn: Przygotowany", "Quitting", "Aborted"};
}

void TestOrderSender::abort()
{
    QFETCH(QString, when);
    QFETCH(QStringList, tail);
    const QString a = makeFile(QStringLiteral("okladka.pdf"), 20000);
    const QString b = makeFile(QStringLiteral("srodek.prn"), 16 * 1024 * 1024);
    const QByteArray part = fileContents(b).left(1000);
    if (when == QLatin1String("file")) {
        // The server stops taking the big file after 1 MB: the upload is surely on its way.
        m_server->kill();
        m_server->faults = QStringList{QStringLiteral("stall:srodek.prn:1048576")};
        QVERIFY(m_server->restart());
    } else {
        QVERIFY(putOnServer(NewDir, QStringLiteral("srodek.prn"), part));
    }
    TOrder order;
    order.OrderDirName = NewDir;
    QVERIFY(order.Add(a, stPrepared));
    QVERIFY(order.Add(b, stPrepared));
    QVERIFY(QDir().mkpath(serverPath(NewDir)));
    QCOMPARE(m_sender->Send(order, settings()), QString());

    if (when == QLatin1String("file"))
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(serverPath(NewDir, QStringLiteral("srodek.prn"))).size() > 0, 60000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(m_sender->CurrentState() == TOrderSender::State::AwaitingAnswer, 60000);
    QVERIFY(m_sender->Running());
    m_sender->Abort();
    QTRY_VERIFY_WITH_TIMEOUT(m_sender->Ended(), 20000);
    m_sender->AnswerFileExists(ecResume); // too late: the session has ended
    // What the late answer set off (a state, a connection, a command) has been delivered by now.
    QVERIFY(deliverPosted());

    QCOMPARE(m_finished, 1);
    QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::Aborted);
    QCOMPARE(m_sender->CurrentState(), TOrderSender::State::Aborted);
    QVERIFY(!m_sender->Ftp()->ControlSocketOpen());
    QCOMPARE(m_questions->errors, QStringList()); // quietly: no box
    QCOMPARE(m_statuses.last(), QStringLiteral("Transmisja przerwana"));
    const QStringList head = LogIn + QStringList{"EnteringOrderDir", "SendingManifest", "AskingSize",
                                                 "okladka.pdf: Trwa transmisja", "Uploading", "okladka.pdf: Przesłany"};
    QCOMPARE(m_events, head + tail);
    // The big file goes back to prepared (the next send asks about the part on the server).
    QCOMPARE(m_sender->Order().Entries[0].State, stSent);
    QCOMPARE(m_sender->Order().Entries[1].State, stPrepared);
    QVERIFY(fileContents(serverPath(NewDir, QStringLiteral("okladka.pdf"))) == fileContents(a));
    if (when != QLatin1String("file"))
        QVERIFY(fileContents(serverPath(NewDir, QStringLiteral("srodek.prn"))) == part);
    QVERIFY(!QFile::exists(serverPath(NewDir, QStringLiteral("koniec.txt"))));
    QVERIFY(!m_sender->EndMarkerOwed(NewDir));
}

// ---- A refused log-in ---------------------------------------------------------------------------

void TestOrderSender::refusedLogin_data()
{
    QTest::addColumn<QString>("ftp1");
    QTest::addColumn<QString>("ftp2");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("states");

    const QString head = QStringLiteral("Błąd połączenia z serwerem drukarni:\r\nSerwer ");
    const QString local = QStringLiteral("127.0.0.1");
    const QStringList refused = {"Connecting", "LoggingInUser", "LoggingInPass", "Quitting", "Failed"};
    QTest::newRow("wrong password") << local << local << "klient" << "zle" << head + "127.0.0.1 nie akceptuje hasła"
                                    << refused;
    // pyftpdlib takes any name with 331 and refuses the pair at PASS.
    QTest::newRow("unknown user") << local << local << "obcy" << "demo123" << head + "127.0.0.1 nie akceptuje hasła"
                                  << refused;
    // No connection, so no QUIT; the text names the last server tried.
    QTest::newRow("neither server answers") << "127.0.0.2" << "127.0.0.3" << "klient" << "demo123"
                                            << head + "127.0.0.3 nie odpowiada"
                                            << QStringList{"Connecting", "ConnectingSecondary", "Failed"};
}

void TestOrderSender::refusedLogin()
{
    QFETCH(QString, ftp1);
    QFETCH(QString, ftp2);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QStringList, states);
    TOrder order;
    QVERIFY(order.Add(makeFile(QStringLiteral("a.pdf"), 100), stPrepared));
    TSettings s = settings();
    s.Ftp1 = ftp1;
    s.Ftp2 = ftp2;
    s.Login = login;
    s.Password = password;
    send(order, s);

    QCOMPARE(m_questions->errors, QStringList{message});
    QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::ConnectFailed);
    QCOMPARE(m_sender->CurrentState(), TOrderSender::State::Failed);
    QCOMPARE(m_events, states);
    QCOMPARE(m_statuses, (QStringList{"Nawiązywanie połączenia", "Błąd transmisji"}));
    QCOMPARE(m_dirsEntered, QStringList());
    QCOMPARE(m_sender->OrderDirName(), QString());
    QCOMPARE(m_sender->Order().Entries[0].State, stPrepared);
    QVERIFY(!QFile::exists(m_server->root() + Zamowienia));
}

// ---- The listing read before the end marker --------------------------------------------------

// The forms of LIST that servers give: the sizes of regular files by name (case-folded), and
// nothing for directories, links, totals or lines of another form (those files are then asked
// for their size one by one).
void TestOrderSender::listedSizes_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("name"); // "": no file in the line
    QTest::addColumn<qint64>("size");
    QTest::newRow("pyftpdlib") << QByteArray("-rw-r--r--   1 root     root         1000 Jan 02 03:03 a.pdf")
                               << "a.pdf" << qint64(1000);
    QTest::newRow("vsftpd, numeric owner, a space in the name")
        << QByteArray("-rw-------    1 1000     1000      2000000 Dec 15 23:54 plakat A2.pdf") << "plakat a2.pdf"
        << qint64(2000000);
    QTest::newRow("no group, a year") << QByteArray("-rw-r--r-- 1 ftp 12345 Jan  2  2026 Stary.PDF") << "stary.pdf"
                                      << qint64(12345);
    QTest::newRow("over 4 GiB") << QByteArray("-rw-r--r-- 1 u g 5000000000 Feb 28 10:00 duzy.tif") << "duzy.tif"
                                << qint64(5000000000);
    QTest::newRow("a name with digits and a month-like word")
        << QByteArray("-rw-r--r-- 1 u g 77 Mar  9 08:15 2026 Jan 15 12.pdf") << "2026 jan 15 12.pdf" << qint64(77);
    QTest::newRow("Windows server") << QByteArray("01-02-27  03:03AM              12345 ulotka.pdf") << "ulotka.pdf"
                                    << qint64(12345);
    QTest::newRow("the code page of the commands")
        << QByteArray("-rw-r--r-- 1 u g 10 Jan 02 03:03 \xbf\xf3\xb3w.pdf") << QString::fromUtf8("żółw.pdf")
        << qint64(10);
    QTest::newRow("UTF-8 under a code page")
        << QByteArray("-rw-r--r-- 1 u g 11 Jan 02 03:03 \xc5\xbc\xc3\xb3\xc5\x82w.pdf") << QString::fromUtf8("żółw.pdf")
        << qint64(11);
    QTest::newRow("a directory") << QByteArray("drwxr-xr-x   2 root root 4096 Jan 02 03:03 sub") << "" << qint64(0);
    QTest::newRow("a Windows directory") << QByteArray("01-02-27  03:03AM       <DIR>          sub") << ""
                                         << qint64(0);
    QTest::newRow("a link") << QByteArray("lrwxrwxrwx   1 root root 5 Jan 02 03:03 l.pdf -> a.pdf") << ""
                            << qint64(0);
    QTest::newRow("the total") << QByteArray("total 12") << "" << qint64(0);
}

void TestOrderSender::listedSizes()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, name);
    QFETCH(qint64, size);
    const zvp::CodePage page = zvp::CodePage::fromNumber(1250);
    // Among other lines, with CRLF and with LF alone.
    const QByteArray listing = "total 3\r\n" + line + "\r\n-rw-r--r-- 1 u g 1 Jan 02 03:03 other.pdf\n";
    const QHash<QString, qint64> sizes = TOrderSender::ListedSizes(listing, page);
    QCOMPARE(sizes.value(QStringLiteral("other.pdf"), -1), qint64(1));
    if (name.isEmpty())
        QCOMPARE(sizes.size(), 1);
    else
        QCOMPARE(sizes.value(name, -1), size);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestOrderSender test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ordersender.moc"

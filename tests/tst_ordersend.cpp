// The one call that starts a send (TOrderSender::Send), without any window: what it refuses
// before anything reaches the server, that it works on the caller's order itself, the sizes it
// counts the files with, and an order whose end marker alone is owed.
#include "OrderSenderTestFixture.h"

class TestOrderSend : public OrderSenderTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { OrderSenderTestFixture::initTestCase(); }
    void init() { OrderSenderTestFixture::init(); }
    void cleanup() { OrderSenderTestFixture::cleanup(); }

    void refusedBeforeAnythingStarts_data();
    void refusedBeforeAnythingStarts();
    void worksOnTheCallersOrder();
    void sizeFollowsTheFileAsSent_data();
    void sizeFollowsTheFileAsSent();
    void owedEndMarkerIsSentAlone();
};

// ---- The one call that starts a send --------------------------------------------------------

// An order that cannot be sent is refused by Send with the reason, before anything of it reaches
// the server: no state, no status, no connection, and the order as it was.
void TestOrderSend::refusedBeforeAnythingStarts_data()
{
    QTest::addColumn<QStringList>("states"); // of the entries, one file each ("" for none)
    QTest::addColumn<bool>("lineBreak");     // the first file's name holds a line break
    QTest::addColumn<QString>("refusal");    // %P: the first file's path
    const QString nothing = QStringLiteral("Nie ma plików do wysłania!");
    QTest::newRow("no entries") << QStringList() << false << nothing;
    QTest::newRow("all sent or skipped") << QStringList{"2", "3"} << false << nothing;
    QTest::newRow("a name with a line break") << QStringList{"0", "0"} << true
        << QStringLiteral("Pliku „%P” nie można wysłać: jego nazwa zawiera znak końca wiersza.\r\n"
                          "Zmień nazwę pliku i dodaj go do listy ponownie.");
}

void TestOrderSend::refusedBeforeAnythingStarts()
{
    QFETCH(QStringList, states);
    QFETCH(bool, lineBreak);
    QFETCH(QString, refusal);
#ifdef Q_OS_WIN
    if (lineBreak)
        QSKIP("a line break in a file name is Linux's: Windows names cannot hold one");
#endif
    TOrder order;
    order.OrderDirName = NewDir;
    for (int i = 0; i < states.size(); ++i) {
        const QString name = (lineBreak && i == 0) ? QStringLiteral("a\nb.pdf") : QStringLiteral("f%1.pdf").arg(i);
        QVERIFY(order.Add(makeFile(name, 1000 + i), TFileState(states[i].toInt())));
    }
    const TOrder before = order;
    QString shownPath = order.Entries.isEmpty() ? QString() : order.Entries[0].Path;
    shownPath.replace(QLatin1Char('\n'), QLatin1Char(' '));

    QCOMPARE(m_sender->Send(order, settings()), QString(refusal).replace(QStringLiteral("%P"), shownPath));
    QVERIFY(!m_sender->Running());
    QCOMPARE(m_sender->CurrentState(), TOrderSender::State::Idle);
    // Nothing was set off to come later either.
    QVERIFY(deliverPosted());
    QCOMPARE(m_events, QStringList());
    QCOMPARE(m_statuses, QStringList());
    QCOMPARE(m_finished, 0);
    QVERIFY(&m_sender->Order() != &order);
    QCOMPARE(order.Entries.size(), before.Entries.size());
    for (int i = 0; i < order.Entries.size(); ++i) {
        QCOMPARE(order.Entries[i].State, before.Entries[i].State);
        QCOMPARE(order.Entries[i].Size, before.Entries[i].Size);
    }
    QCOMPARE(order.OrderDirName, before.OrderDirName);
    // No connection reached the server (its log has a line for each one it takes).
    const QString log = m_server->log();
    QVERIFY2(!log.contains(QLatin1String("FTP session opened")), qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String("<- ")), qPrintable(log));
    QVERIFY(!QFile::exists(m_server->root() + Zamowienia));
}

// The sender keeps no copy: the order handed to Send takes the states and the directory as the
// send goes, and holds each change already when entryChanged tells of it.
void TestOrderSend::worksOnTheCallersOrder()
{
    const QString a = makeFile(QStringLiteral("a.pdf"), 3000);
    const QString b = makeFile(QStringLiteral("b.pdf"), 4000);
    TOrder order;
    QVERIFY(order.Add(a, stPrepared));
    QVERIFY(order.Add(b, stPrepared));
    QStringList seen; // the caller's order as each signal came
    connect(m_sender.get(), &TOrderSender::entryChanged, this, [&](int index) {
        seen << FileNamePart(order.Entries[index].Path) + QStringLiteral(": ") + FileStateText[order.Entries[index].State];
    });
    connect(m_sender.get(), &TOrderSender::orderDirEntered, this, [&](const QString &name) {
        seen << QStringLiteral("dir %1 %2").arg(name, order.OrderDirName);
    });
    send(order, settings());

    QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::Completed);
    QCOMPARE(&m_sender->Order(), &order);
    QCOMPARE(order.OrderDirName, NewDir);
    QCOMPARE(order.Entries[0].State, stSent);
    QCOMPARE(order.Entries[1].State, stSent);
    QCOMPARE(seen, (QStringList{"dir " + NewDir + " " + NewDir, "a.pdf: Trwa transmisja", "a.pdf: Przesłany",
                                "b.pdf: Trwa transmisja", "b.pdf: Przesłany"}));
    QVERIFY(fileContents(serverPath(NewDir, QStringLiteral("b.pdf"))) == fileContents(b));
}

// A file that changed after it was added is counted as it is when the order is sent: the entry
// takes that size (entryChanged tells of it before the session starts), and start.txt lists the
// same. A file grown past the list's limit keeps the size it was added with, and is refused at
// its turn.
void TestOrderSend::sizeFollowsTheFileAsSent_data()
{
    QTest::addColumn<qint64>("newSize"); // of b.pdf, added with 5000 bytes
    QTest::addColumn<qint32>("entrySize");
    QTest::addColumn<QString>("error");  // %P: the path of b.pdf
    QTest::newRow("grew") << qint64(9000) << qint32(9000) << QString();
    QTest::newRow("shrank") << qint64(1000) << qint32(1000) << QString();
    QTest::newRow("grew past the limit") << MaxFileSize + 1 << qint32(5000)
        << QStringLiteral("%P:\r\nPlik powiększył się po dodaniu do listy.\r\n"
                          "Wielkość pliku nie może przekraczać 1000MB");
}

void TestOrderSend::sizeFollowsTheFileAsSent()
{
    QFETCH(qint64, newSize);
    QFETCH(qint32, entrySize);
    QFETCH(QString, error);
    const QString a = makeFile(QStringLiteral("a.pdf"), 3000);
    const QString b = makeFile(QStringLiteral("b.pdf"), 5000);
    TOrder order;
    QVERIFY(order.Add(a, stPrepared));
    QVERIFY(order.Add(b, stPrepared));
    if (newSize < 1000000)
        makeFile(QStringLiteral("b.pdf"), newSize);
    else
        QVERIFY(QFile::resize(b, newSize));
    QCOMPARE(QFileInfo(b).size(), newSize);
    QCOMPARE(order.Entries[1].Size, 5000);
    QStringList sizes; // "index size" as the caller's order held it at each entryChanged
    bool started = false;
    connect(m_sender.get(), &TOrderSender::stateChanged, this, [&] { started = true; });
    connect(m_sender.get(), &TOrderSender::entryChanged, this, [&](int index) {
        if (!started)
            sizes << QStringLiteral("%1 %2").arg(index).arg(order.Entries[index].Size);
    });
    send(order, settings());

    QCOMPARE(sizes, entrySize == 5000 ? QStringList() : QStringList{QStringLiteral("1 %1").arg(entrySize)});
    QCOMPARE(order.Entries[0].Size, 3000);
    QCOMPARE(order.Entries[1].Size, entrySize);
    // The dialog's figures count the file as it is.
    QCOMPARE(m_sender->TotalBytes(), 3000 + newSize);
    // start.txt lists the entries' sizes.
    const QByteArray manifest = fileContents(serverPath(NewDir, QStringLiteral("start.txt")));
    for (const TOrderEntry &e : std::as_const(order.Entries)) {
        const QByteArray line = ManifestBytes(FileNamePart(e.Path) + QStringLiteral(" (rozmiar: ")
                                              + FormatSize(e.Size) + QStringLiteral(")\r\n"));
        QVERIFY2(manifest.contains(line), manifest.constData());
    }
    if (error.isEmpty()) {
        QCOMPARE(m_questions->errors, QStringList());
        QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::Completed);
        QVERIFY(fileContents(serverPath(NewDir, QStringLiteral("b.pdf"))) == fileContents(b));
    } else {
        // The path as the list holds it (on Windows with backslashes).
        QCOMPARE(m_questions->errors, QStringList{error.replace(QStringLiteral("%P"), QDir::toNativeSeparators(b))});
        QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::UploadFailed);
        QCOMPARE(order.Entries[1].State, stPrepared);
        QVERIFY(!QFile::exists(serverPath(NewDir, QStringLiteral("b.pdf"))));
    }
}

// An order whose files are all on the server while its end marker is owed is not "nothing to
// send": Send starts it, and of the order's files none goes again, only its start.txt and
// koniec.txt. The record of owed end markers is the one handed to the sender.
void TestOrderSend::owedEndMarkerIsSentAlone()
{
    const QString a = makeFile(QStringLiteral("a.pdf"), 3000);
    TOrder order;
    order.OrderDirName = NewDir;
    QVERIFY(order.Add(a, stSent));
    QVERIFY(putOnServer(NewDir, QStringLiteral("a.pdf"), fileContents(a)));
    QVERIFY(!m_sender->EndMarkerOwed(NewDir));
    {
        TOrder again = order;
        QCOMPARE(m_sender->Send(again, settings()), QStringLiteral("Nie ma plików do wysłania!"));
    }
    m_owedEndMarkers.SetOwed(NewDir, true);
    QVERIFY(m_sender->EndMarkerOwed(NewDir));
    // Without the record, the sender knows of nothing owed.
    TOrderSender bare;
    QCOMPARE(bare.Send(order, settings()), QStringLiteral("Nie ma plików do wysłania!"));

    send(order, settings());
    QCOMPARE(m_sender->EndedAs(), TOrderSender::Outcome::Completed);
    QCOMPARE(serverFiles(NewDir), (QStringList{"a.pdf", "koniec.txt", "start.txt"}));
    QCOMPARE(fileUploads(), QStringList());
    QCOMPARE(order.Entries[0].State, stSent);
    QVERIFY(!m_owedEndMarkers.Owed(NewDir));
    QVERIFY(!m_sender->EndMarkerOwed(NewDir));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestOrderSend test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ordersend.moc"

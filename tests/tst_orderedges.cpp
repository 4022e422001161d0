// The edges of sending an order, through the main window and the real dialogs against a real FTP
// server: two files that reach the server under one name, an order interrupted while its end
// marker goes, files that changed after they were added (in size, beyond the limits, into a
// pipe), and the figures near the limits.
#include "OrderEdgesTestFixture.h"

class TestOrderEdges : public OrderEdgesTestFixture
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { OrderEdgesTestFixture::initTestCase(); }
    void init() { OrderEdgesTestFixture::init(); }
    void cleanup() { OrderEdgesTestFixture::cleanup(); }

    void twoNamesOneWireName_data();
    void twoNamesOneWireName();
    void endMarkerInterrupted_data();
    void endMarkerInterrupted();
    void fileChangedSize_data();
    void fileChangedSize();
    void fileOutgrewLimits_data();
    void fileOutgrewLimits();
    void figuresNearTheLimits();
    void fileReplacedByPipe();
    void fileDeleted_data();
    void fileDeleted();
};

// ---- Two files that the code page turns into one name on the server ------------------------

void TestOrderEdges::twoNamesOneWireName_data()
{
    QTest::addColumn<int>("answer");          // to the file-exists dialog for the second file
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<int>("onServer");        // which file the server holds under the shared name
    QTest::addColumn<QString>("endStatus");
    QTest::newRow("sent again") << 1 << QStringList{Sent, Sent} << 1 << Finished;
    // "Przerwać": the send ends as "Przerwij" ends it, without the end marker.
    QTest::newRow("no further files") << 2 << QStringList{Sent, Prepared} << 0 << QStringLiteral("Transmisja przerwana");
}

void TestOrderEdges::twoNamesOneWireName()
{
    QFETCH(int, answer);
    QFETCH(QStringList, states);
    QFETCH(int, onServer);
    QFETCH(QString, endStatus);
    // Cyrillic letters are not in windows-1250: both names go as "????.pdf". The list refuses
    // the second (one name, one file); an order handed to the sender as it is still gets both
    // to the server one after the other, with the question for the second.
    const QStringList files{m_rig->makeFile(QStringLiteral("Меню.pdf"), 3000),
                            m_rig->makeFile(QStringLiteral("Мапа.pdf"), 5000)};
    QCOMPARE(zvp::CodePage::ansi().encode(QFileInfo(files[1]).fileName()), QByteArray("????.pdf"));
    TOrder order;
    for (const QString &p : files)
        order.Entries.append({p, qint32(QFileInfo(p).size()), stPrepared});
    m_rig->answers.push_back({answer, false});

    m_rig->sendOrder(order);
    QCOMPARE(m_rig->transfer->StatusText(), endStatus);
    QCOMPARE(QFile::exists(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("koniec.txt"))), answer != 2);
    // The customer was asked about the second file, with the server's copy of the first.
    QCOMPARE(m_rig->existsSeen,
             QStringList{QStringLiteral("Мапа.pdf|") + FormatSize(3000) + QStringLiteral(" |") + FormatSize(5000)
                         + QStringLiteral(" |Dokończyć przesyłanie (na serwerze znajduje się początkowa część pliku)")});
    QStringList sentStates;
    for (const TOrderEntry &e : order.Entries)
        sentStates << FileStateText[e.State];
    QCOMPARE(sentStates, states);
    QCOMPARE(OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("????.pdf"))),
             OrderRig::contents(files[onServer]));
    // The question ran no event loop of its own inside the sending: it was answered while the
    // transfer dialog's loop ran.
    QVERIFY(m_rig->transferLoopLevel > 0);
    QCOMPARE(m_rig->existsLoopLevels, QList<int>{m_rig->transferLoopLevel});
}

// ---- "Przerwij" while the end marker goes -------------------------------------------------

void TestOrderEdges::endMarkerInterrupted_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("Przerwij") << false;
    QTest::newRow("close box") << true;
}

void TestOrderEdges::endMarkerInterrupted()
{
    QFETCH(bool, closeBox);
    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 3000);
    const QString b = m_rig->makeFile(QStringLiteral("b.pdf"), 40000);
    for (const QString &p : {a, b})
        QVERIFY(AddFileToList(*m_form->Order, p, stPrepared, m_form.get()));
    TransferDialog *transfer = m_rig->transfer.get();
    onTrace(QStringLiteral("> STOR koniec.txt"), [transfer, closeBox] {
        QTimer::singleShot(0, transfer, [transfer, closeBox] {
            if (closeBox)
                transfer->close();
            else
                transfer->Przerwij->click();
        });
    });
    sendFromMenu();
    QCOMPARE(m_rig->transfer->StatusText(), QStringLiteral("Transmisja przerwana"));
    QCOMPARE(listStates(), (QStringList{Sent, Sent}));
    QCOMPARE(m_form->Order->Value().OrderDirName, OrderRig::FixedDir);

    // Later, after a restart of the program, "Wyślij" delivers the end marker, and nothing else.
    m_rig->renewTransferDialog();
    sendFromMenu();
    QCOMPARE(m_rig->watcher->texts, QStringList{});
    QCOMPARE(m_rig->endStatus, Finished);
    QCOMPARE(OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("koniec.txt"))),
             QByteArray("zlecenia@zolw.pl\r\nFirma Drukarnia \xAF\xF3\xB3w zako\xF1" "czy\xB3" "a przesy\xB3"
                        "anie plik\xF3w\r\n\r\n"));
    QVERIFY(!m_rig->trace().contains(QStringLiteral("a.pdf")));
    QVERIFY(!m_rig->trace().contains(QStringLiteral("b.pdf")));
    QCOMPARE(OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("b.pdf"))), OrderRig::contents(b));

    // Complete now: nothing is owed any more.
    sendFromMenu();
    QCOMPARE(m_rig->watcher->texts, QStringList{NothingToSend});
}

// ---- Files that changed after they were added ---------------------------------------------

void TestOrderEdges::fileChangedSize_data()
{
    QTest::addColumn<qint64>("newSize");   // of b.pdf, listed with 5000 bytes
    QTest::addColumn<bool>("whileSent");   // changed while a.pdf goes, not before "Wyślij"
    QTest::newRow("grew before Wyślij") << qint64(9000) << false;
    QTest::newRow("grew while the order went") << qint64(9000) << true;
    QTest::newRow("shrank before Wyślij") << qint64(1000) << false;
}

void TestOrderEdges::fileChangedSize()
{
    QFETCH(qint64, newSize);
    QFETCH(bool, whileSent);
    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 3000);
    const QString b = m_rig->makeFile(QStringLiteral("b.pdf"), 5000);
    for (const QString &p : {a, b})
        QVERIFY(AddFileToList(*m_form->Order, p, stPrepared, m_form.get()));
    auto change = [this, newSize] { m_rig->makeFile(QStringLiteral("b.pdf"), newSize); };
    if (whileSent)
        onTrace(QStringLiteral("> STOR a.pdf"), change);
    else
        change();
    QCOMPARE(QFileInfo(b).size(), whileSent ? 5000 : newSize);

    sendFromMenu();
    QCOMPARE(m_rig->endStatus, Finished);
    QCOMPARE(listStates(), (QStringList{Sent, Sent}));
    QCOMPARE(OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("b.pdf"))), OrderRig::contents(b));
    const qint64 total = 3000 + newSize;
    TransferDialog *t = m_rig->transfer.get();
    QCOMPARE(t->LRazemRozmiar->text(), FormatSize(total) + QStringLiteral(" bajtów"));
    QCOMPARE(t->LWyslanoRozmiar->text(), FormatSize(total) + QStringLiteral(" bajtów"));
    QCOMPARE(t->LPozostajeRozmiar->text(), QStringLiteral("0 bajtów"));
    QCOMPARE(t->ProgAll->Max(), int(total / 100));
    QCOMPARE(t->ProgAll->Position(), t->ProgAll->Max());
}

void TestOrderEdges::fileOutgrewLimits_data()
{
    QTest::addColumn<QStringList>("files");     // "name:size" in list order
    QTest::addColumn<qint64>("grownSize");      // of the first file, after it was added
    QTest::addColumn<QString>("message");       // %P: the first file's path
    const qint64 mb1000 = 1048576000;
    QTest::newRow("a file past 1000 MB")
        << QStringList{QStringLiteral("duzy.prn:%1").arg(mb1000), QStringLiteral("maly.pdf:2000")} << mb1000 + 1
        << "%P:\nPlik powiększył się po dodaniu do listy.\nWielkość pliku nie może przekraczać 1000MB";
    // Each file under 1000 MB, the order past 2000 MB: the sums of the dialog pass 2 GiB.
    QTest::newRow("the order past 2000 MB")
        << QStringList{QStringLiteral("maly.pdf:1000"), QStringLiteral("a.prn:%1").arg(mb1000 - 1000),
                       QStringLiteral("b.prn:%1").arg(mb1000 - 1000)}
        << qint64(2001000)
        << "%P:\nPliki powiększyły się po dodaniu do listy.\nWielkość wszystkich plików nie może przekraczać 2000MB";
}

void TestOrderEdges::fileOutgrewLimits()
{
    QFETCH(QStringList, files);
    QFETCH(qint64, grownSize);
    QFETCH(QString, message);
    QStringList paths;
    for (const QString &f : files) {
        const QString path = makeTestFile(localPath(f.section(u':', 0, 0)), f.section(u':', 1).toLongLong());
        QVERIFY(AddFileToList(*m_form->Order, path, stPrepared, m_form.get()));
        paths << path;
    }
    QVERIFY(QFile::resize(paths.first(), grownSize));
    // No file of the order may start: should one, the order is stopped rather than a gigabyte
    // sent.
    bool started = false;
    TransferDialog *transfer = m_rig->transfer.get();
    for (const QString &p : paths)
        onTrace(QStringLiteral("> STOR ") + QFileInfo(p).fileName(), [&started, transfer] {
            started = true;
            QTimer::singleShot(0, transfer->Przerwij, &QPushButton::click);
        });

    sendFromMenu();
    QVERIFY(!started);
    QCOMPARE(m_rig->watcher->texts, QStringList{QString(message).replace(QStringLiteral("%P"), paths.first())});
    QCOMPARE(m_rig->endStatus, Failed);
    QCOMPARE(m_rig->endButton, QStringLiteral("Zamknij"));
    QCOMPARE(listStates(), QStringList(paths.size(), Prepared));
    QCOMPARE(QDir(m_rig->orderPath(OrderRig::FixedDir)).entryList(QDir::Files), QStringList{QStringLiteral("start.txt")});
}

// The dialog's figures count in 64 bits: a list at its limit whose file grew past 2 GiB in all.
void TestOrderEdges::figuresNearTheLimits()
{
    const qint64 mb1000 = 1048576000;
    const QString a = makeTestFile(localPath(QStringLiteral("a.prn")), mb1000);
    const QString b = makeTestFile(localPath(QStringLiteral("b.prn")), mb1000);
    QVERIFY(AddFileToList(*m_rig->list, a, stSent, nullptr));
    QVERIFY(AddFileToList(*m_rig->list, b, stInTransfer, nullptr));
    const qint64 grown = mb1000 + 104857600;
    QVERIFY(QFile::resize(b, grown));

    // The totals as the one call of a send takes them; no server answers, so nothing moves them.
    TransferDialog &t = *m_rig->transfer;
    TOrder order = m_rig->list->Value();
    m_rig->sendNowhere(order);
    QCOMPARE(qint64(t.Sender->TotalBytes()), mb1000 + grown);
    QCOMPARE(qint64(t.Sender->SentBytes()), mb1000);
    QCOMPARE(t.LRazemRozmiar->text(), FormatSize(mb1000 + grown) + QStringLiteral(" bajtów"));
    t.Sender->Progress(grown);
    t.ShowFigures();
    QCOMPARE(qint64(t.Sender->DoneBytes()), mb1000 + grown);
    QCOMPARE(t.LWyslanoRozmiar->text(), FormatSize(mb1000 + grown) + QStringLiteral(" bajtów"));
    QCOMPARE(t.LPozostajeRozmiar->text(), QStringLiteral("0 bajtów"));
    QCOMPARE(t.ProgAll->Position(), t.ProgAll->Max());
    QCOMPARE(t.ProgAll->Max(), int((mb1000 + grown) / 100));
}

// A listed file replaced by a named pipe: opening it would wait for a writer and hold the
// program. The pipe is refused; a helper stands ready to write into it should it be opened, so
// that the test ends either way.
void TestOrderEdges::fileReplacedByPipe()
{
#ifdef Q_OS_WIN
    QSKIP("a named pipe in place of a file is Linux's: Windows has no pipes in the file system");
#else
    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 3000);
    const QString b = m_rig->makeFile(QStringLiteral("b.pdf"), 5000);
    for (const QString &p : {a, b})
        QVERIFY(AddFileToList(*m_form->Order, p, stPrepared, m_form.get()));
    QVERIFY(QFile::remove(b));
    const QByteArray fifo = QFile::encodeName(b);
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    std::thread writer([fifo] {
        const int fd = ::open(fifo.constData(), O_WRONLY); // returns once a reader opened it
        if (fd >= 0)
            ::close(fd);
    });

    sendFromMenu();
    // Release the helper if the program never opened the pipe.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (reader >= 0)
        ::close(reader);

    QCOMPARE(m_rig->watcher->texts, QStringList{notAFileText(b)});
    QCOMPARE(m_rig->endStatus, Failed);
    QCOMPARE(listStates(), (QStringList{Sent, Prepared}));
    QVERIFY(!QFile::exists(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("b.pdf"))));
    QVERIFY(!QFile::exists(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("koniec.txt"))));
    // The box ran no event loop of its own inside the sending.
    QCOMPARE(m_rig->boxLoopLevels, QList<int>{m_rig->transferLoopLevel});
    // The dialog shows the file that was refused, and none of it as sent.
    TransferDialog *t = m_rig->transfer.get();
    QCOMPARE(t->LNazwaPliku->text(), QStringLiteral("b.pdf"));
    QCOMPARE(t->ProgFile->Position(), 0);
#endif
}

// ---- A file deleted after it was added -----------------------------------------------------

void TestOrderEdges::fileDeleted_data()
{
    QTest::addColumn<bool>("duringFirst"); // deleted while the first file goes, or before the send
    QTest::newRow("before the send") << false;
    QTest::newRow("while the first file goes") << true;
}

void TestOrderEdges::fileDeleted()
{
    QFETCH(bool, duringFirst);
    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 3000);
    const QString b = m_rig->makeFile(QStringLiteral("b.pdf"), 5000);
    const QByteArray bBytes = OrderRig::contents(b);
    for (const QString &p : {a, b})
        QVERIFY(AddFileToList(*m_form->Order, p, stPrepared, m_form.get()));
    if (duringFirst)
        onTrace(QStringLiteral("> STOR a.pdf"), [b] { QFile::remove(b); });
    else
        QVERIFY(QFile::remove(b));

    sendFromMenu();
    // The box names the file and the local reason, not the server.
    QCOMPARE(m_rig->watcher->texts,
             QStringList{QStringLiteral("Plik %1 nie został wysłany: nie ma go już na dysku.\nGdy plik będzie na dysku "
                                        "(albo po usunięciu go z listy), ponowne wysłanie zestawu dokończy zlecenie.")
                             .arg(b)});
    QCOMPARE(m_rig->endStatus, Failed);
    QCOMPARE(listStates(), (QStringList{Sent, Prepared}));
    QVERIFY(!QFile::exists(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("koniec.txt"))));

    // The file is back: the next Wyślij finishes the order.
    QVERIFY(writeBytes(b, bBytes));
    m_rig->watcher->texts.clear();
    m_rig->renewTransferDialog();
    sendFromMenu();
    QCOMPARE(m_rig->watcher->texts, QStringList{});
    QCOMPARE(m_rig->endStatus, Finished);
    QCOMPARE(OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("b.pdf"))), bBytes);
    QCOMPARE(OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("a.pdf"))), OrderRig::contents(a));
    QVERIFY(QFile::exists(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("koniec.txt"))));
}

QTEST_MAIN(TestOrderEdges)
#include "tst_orderedges.moc"

// The pieces of an order transfer that need no server: the bytes of start.txt and koniec.txt,
// the arithmetic of the time estimate, and the file-exists dialog.
#include "support/ModalWatcher.h"

#include "platform/CodePage.h"
#include "platform/Deployment.h"
#include "ui/MessageBoxes.h"
#include "order/OrderManifest.h"
#include "order/TransferProgress.h"
#include "transfer/UIstnieje.h"
#include "app/UFiles.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <QFile>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <limits>

class TestTransferParts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void startManifestBytes_data();
    void startManifestBytes();
    void noteFromTheNoteField_data();
    void noteFromTheNoteField();
    void endMarkerBytes();
    void estimate_data();
    void estimate();
    void timeLeftText_data();
    void timeLeftText();
    void fileExistsAnswers_data();
    void fileExistsAnswers();
    void fileExistsKeepsSelection();

private:
    QTemporaryDir m_dir;
};

void TestTransferParts::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString ini = m_dir.filePath(QStringLiteral("zvp.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Deployment]\r\nFtp1=127.0.0.1\r\nInternalAddress=10.0.0.7\r\nCodePage=windows-1250\r\n");
    f.close();
    zvp::Deployment::setPath(ini);
}

void TestTransferParts::startManifestBytes_data()
{
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QByteArray>("tail"); // what follows the list of files

    const QByteArray rule = "-------------------------------\r\n";
    QTest::newRow("no note") << "Drukarz" << QString() << rule;
    QTest::newRow("one line, no Enter")
        << "Drukarz" << QStringLiteral("A4, 100 sztuk")
        << rule + "\r\nDodatkowe informacje:\r\n\r\nA4, 100 sztuk\r\n";
    QTest::newRow("one line with Enter")
        << "Drukarz" << QStringLiteral("A4\r\n")
        << rule + "\r\nDodatkowe informacje:\r\n\r\nA4\r\n\r\n";
    QTest::newRow("a single Enter")
        << "Drukarz" << QStringLiteral("\r\n")
        << rule + "\r\nDodatkowe informacje:\r\n\r\n\r\n\r\n";
    QTest::newRow("Polish letters in one byte each")
        << QStringLiteral("Łódź Zażółć") << QStringLiteral("gęślą jaźń")
        << rule + "\r\nDodatkowe informacje:\r\n\r\ng\xEA\x9Cl\xB9 ja\x9F\xF1\r\n";
}

void TestTransferParts::startManifestBytes()
{
    QFETCH(QString, company);
    QFETCH(QString, note);
    QFETCH(QByteArray, tail);

    StartManifest m;
    m.email = QStringLiteral("biuro@example.pl");
    m.company = company;
    m.login = QStringLiteral("klient");
    m.internalAddress = zvp::Deployment::instance().InternalAddress;
    m.orderDirName = QStringLiteral("2010-05-03_14-07_1");
    m.entries = {{QStringLiteral("ulotka.pdf"), QStringLiteral("1,234")},
                 {QStringLiteral("plakat.prn"), QStringLiteral("0")},
                 {QStringLiteral("wizytówka.pdf"), QStringLiteral("98,765,432")}};
    m.note = note;
    const QByteArray bytes = ManifestBytes(StartManifestText(m));

    QByteArray expected = "biuro@example.pl\r\nFirma ";
    expected += zvp::CodePage::ansi().encode(company);
    expected += " przesy\xB3" "a pliki do drukarni\r\n"
                "\r\n"
                "-------------------------------\r\n"
                "Pliki znajduj\xB9 si\xEA tu: ftp://klient@10.0.0.7/zamowienia/2010-05-03_14-07_1\r\n"
                "-------------------------------\r\n"
                "Wykaz plik\xF3w:\r\n"
                "ulotka.pdf (rozmiar: 1,234)\r\n"
                "plakat.prn (rozmiar: 0)\r\n"
                "wizyt\xF3wka.pdf (rozmiar: 98,765,432)\r\n";
    expected += tail;
    QCOMPARE(bytes, expected);
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
}

void TestTransferParts::noteFromTheNoteField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("note");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("two lines") << "raz\ndwa" << "raz\r\ndwa";
    QTest::newRow("final Enter") << "raz\n" << "raz\r\n";
    QTest::newRow("only Enter") << "\n" << "\r\n";
    QTest::newRow("no-break space stays") << QStringLiteral("10\u00A0000 szt.") << QStringLiteral("10\u00A0000 szt.");
    QTest::newRow("line separator stays") << QStringLiteral("raz\u2028dwa") << QStringLiteral("raz\u2028dwa");
}

void TestTransferParts::noteFromTheNoteField()
{
    QFETCH(QString, typed);
    QFETCH(QString, note);
    QPlainTextEdit edit;
    edit.setPlainText(typed);
    QCOMPARE(NoteTextForManifest(edit.document()->toRawText()), note);
}

void TestTransferParts::endMarkerBytes()
{
    QCOMPARE(ManifestBytes(EndMarkerText(QStringLiteral("a@b.pl"), QStringLiteral("Świt"))),
             QByteArray("a@b.pl\r\nFirma \x8Cwit zako\xF1" "czy\xB3" "a przesy\xB3" "anie plik\xF3w\r\n\r\n"));
}

void TestTransferParts::estimate_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("sentAtStart");
    QTest::addColumn<double>("elapsedSeconds");
    QTest::addColumn<qint64>("seconds");

    const qint64 longest = std::numeric_limits<qint32>::max();
    QTest::newRow("no time elapsed") << 1000 << 10 << 0 << 0.0 << qint64(0);
    QTest::newRow("no byte sent yet") << 1000 << 0 << 0 << 3.0 << qint64(0);
    QTest::newRow("earlier files only") << 1000 << 400 << 400 << 3.0 << qint64(0);
    QTest::newRow("10 bytes a second") << 1000 << 500 << 0 << 50.0 << qint64(51);
    QTest::newRow("nothing left reads one second") << 1000 << 1000 << 0 << 10.0 << qint64(1);
    // Bytes of earlier attempts do not make the estimate shorter: 100 bytes in 10 s, 400 left.
    QTest::newRow("earlier attempt excluded") << 1000 << 600 << 500 << 10.0 << qint64(41);
    // 86400 bytes in half a day: 2 bytes a second, so the odd remainders end in a half second,
    // which goes to the even neighbour.
    QTest::newRow("2.5 s rounds to 2") << 86405 << 86400 << 0 << 43200.0 << qint64(2 + 1);
    QTest::newRow("3.5 s rounds to 4") << 86407 << 86400 << 0 << 43200.0 << qint64(4 + 1);
    QTest::newRow("0.5 s rounds to 0") << 86401 << 86400 << 0 << 43200.0 << qint64(0 + 1);
    QTest::newRow("a few bytes a day") << 2000000000 << 1 << 0 << 86400.0 << longest;
}

void TestTransferParts::estimate()
{
    QFETCH(int, total);
    QFETCH(int, done);
    QFETCH(int, sentAtStart);
    QFETCH(double, elapsedSeconds);
    QFETCH(qint64, seconds);
    QCOMPARE(EstimateSecondsLeft(total, done, sentAtStart, elapsedSeconds / 86400.0), seconds);
}

void TestTransferParts::timeLeftText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00";
    QTest::newRow("one") << qint64(1) << "00:01";
    QTest::newRow("125") << qint64(125) << "02:05";
    QTest::newRow("6000") << qint64(6000) << "100:00";
    QTest::newRow("longest") << qint64(std::numeric_limits<qint32>::max()) << "35791394:07";
}

void TestTransferParts::timeLeftText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(TimeLeftText(seconds), text);
}

void TestTransferParts::fileExistsAnswers_data()
{
    QTest::addColumn<qint64>("server");
    QTest::addColumn<qint64>("local");
    QTest::addColumn<int>("item");
    QTest::addColumn<bool>("closeBox");
    QTest::addColumn<int>("relation");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("firstItem"); // the text of the first choice, as the user reads it

    const QString resume = QStringLiteral("Dokończyć przesyłanie (na serwerze znajduje się początkowa część pliku)");
    const QString same = QStringLiteral("Przejść do następnego pliku (pliki są tej samej wielkości, zapewne są takie same)");
    const QString larger = QStringLiteral("Przejść do następnego pliku (plik na serwerze jest większy)");
    const qint64 gib = qint64(1) << 30;
    QTest::newRow("smaller, item 0") << qint64(10) << qint64(20) << 0 << false << int(srServerSmaller) << int(ecResume) << resume;
    QTest::newRow("same, item 0") << qint64(20) << qint64(20) << 0 << false << int(srSameSize) << int(ecSkip) << same;
    QTest::newRow("larger, item 0") << qint64(30) << qint64(20) << 0 << false << int(srServerLarger) << int(ecSkip) << larger;
    QTest::newRow("larger, item 1") << qint64(30) << qint64(20) << 1 << false << int(srServerLarger) << int(ecRestart) << larger;
    QTest::newRow("smaller, item 2") << qint64(10) << qint64(20) << 2 << false << int(srServerSmaller) << int(ecStop) << resume;
    QTest::newRow("close box, item 0") << qint64(10) << qint64(20) << 0 << true << int(srServerSmaller) << int(ecResume) << resume;
    QTest::newRow("close box, item 1") << qint64(20) << qint64(20) << 1 << true << int(srSameSize) << int(ecRestart) << same;
    // A server copy of 4 GiB + 20 bytes is larger than a local file of 20 bytes, not the same.
    QTest::newRow("server copy above 4 GiB") << 4 * gib + 20 << qint64(20) << 0 << false << int(srServerLarger) << int(ecSkip) << larger;
    QTest::newRow("server copy of 2 GiB") << 2 * gib << qint64(1048576000) << 0 << false << int(srServerLarger) << int(ecSkip) << larger;
}

void TestTransferParts::fileExistsAnswers()
{
    QFETCH(qint64, server);
    QFETCH(qint64, local);
    QFETCH(int, item);
    QFETCH(bool, closeBox);
    QFETCH(int, relation);
    QFETCH(int, choice);
    QFETCH(QString, firstItem);

    TFExists dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Plik istnieje"));
    QCOMPARE(zvp::helpContextOf(&dlg), 500);
    QCOMPARE(dlg.WyborItemIndex(), 0);

    QString shownFirstItem, name, serverText, localText;
    ModalWatcher watcher;
    watcher.setHandler([&](QWidget *modal) {
        QCOMPARE(modal, &dlg);
        shownFirstItem = dlg.WyborItem0->text();
        name = dlg.LNazwa->text();
        serverText = dlg.LRozmiarServ->text();
        localText = dlg.LRozmiarLoc->text();
        dlg.setWyborItemIndex(item);
        if (closeBox)
            dlg.close();
        else
            QTest::mouseClick(dlg.OK, Qt::LeftButton);
    });
    const TExistsChoice answer = dlg.AskWhatToDo(QStringLiteral("plakat.pdf"), server, local);
    QCOMPARE(int(answer), choice);
    QCOMPARE(int(dlg.SizeRelation), relation);
    QCOMPARE(shownFirstItem, firstItem);
    QCOMPARE(name, QStringLiteral("plakat.pdf"));
    QCOMPARE(serverText, FormatSize(server) + QLatin1Char(' '));
    QCOMPARE(localText, FormatSize(local) + QLatin1Char(' '));
}

void TestTransferParts::fileExistsKeepsSelection()
{
    TFExists dlg;
    QCOMPARE(dlg.WyborItem1->text(),
             QStringLiteral("Rozpocząć przesyłanie od początku (plik na serwerze zostanie zastąpiony)"));
    QCOMPARE(dlg.WyborItem2->text(), QStringLiteral("Przerwać przesyłanie plików do drukarni"));
    QCOMPARE(dlg.Wybor->title(), QStringLiteral("Co wykonać? "));
    QList<int> seen;
    ModalWatcher watcher;
    watcher.setHandler([&](QWidget *) {
        seen << dlg.WyborItemIndex();
        if (seen.size() == 1)
            dlg.setWyborItemIndex(1);
        dlg.accept();
    });
    QCOMPARE(dlg.AskWhatToDo(QStringLiteral("a"), 5, 9), ecRestart);
    // The next file's dialog opens with the item chosen last time.
    QCOMPARE(dlg.AskWhatToDo(QStringLiteral("b"), 9, 9), ecRestart);
    QCOMPARE(seen, (QList<int>{0, 1}));
    QCOMPARE(dlg.WyborItem0->text(),
             QStringLiteral("Przejść do następnego pliku (pliki są tej samej wielkości, zapewne są takie same)"));
}

QTEST_MAIN(TestTransferParts)
#include "tst_transferparts.moc"

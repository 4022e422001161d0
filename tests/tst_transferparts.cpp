// The pieces of an order transfer that need no server and have windows: the note as the note
// field holds it, and the file-exists dialog. (The bytes of start.txt and koniec.txt and the
// figures' arithmetic are tested without windows in tst_order.)
#include "support/ModalWatcher.h"
#include "support/OrderTestSupport.h"

#include "ui/MessageBoxes.h"
#include "order/OrderManifest.h"
#include "transfer/FileExistsDialog.h"
#include "app/FileListView.h"
#include "app/OrderFiles.h"
#include "order/OrderModel.h"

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

// Each slot that takes rows has a partner of the same name ending in _data, which Qt Test runs
// first to fill the table; QFETCH then reads one row per run. Every test builds its own widgets,
// so no selection or text carries over from one row to the next.
class TestTransferParts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void noteFromTheNoteField_data();
    void noteFromTheNoteField();
    void fileExistsAnswers_data();
    void fileExistsAnswers();
    void fileExistsKeepsSelection();

private:
    // Lives as long as the test object, so the deployment file put there at the start stays on
    // disk until the last test has run.
    QTemporaryDir m_dir;
};

void TestTransferParts::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, so none runs without these
    // settings.
    QVERIFY(useDeploymentFile(m_dir, "Ftp1=127.0.0.1\r\nInternalAddress=10.0.0.7\r\nCodePage=windows-1250\r\n"));
}

void TestTransferParts::noteFromTheNoteField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("note");
    // An empty field must give an empty note, with no line end added. A typed line end becomes one
    // CRLF even when nothing follows it: "raz\n" gives "raz\r\n".
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("two lines") << "raz\ndwa" << "raz\r\ndwa";
    QTest::newRow("final Enter") << "raz\n" << "raz\r\n";
    QTest::newRow("only Enter") << "\n" << "\r\n";
    // This row and the next hold only with the raw text: toPlainText() would turn the no-break
    // space into an ordinary space and U+2028 into a line feed.
    QTest::newRow("no-break space stays") << QStringLiteral("10\u00A0000 szt.") << QStringLiteral("10\u00A0000 szt.");
    QTest::newRow("line separator stays") << QStringLiteral("raz\u2028dwa") << QStringLiteral("raz\u2028dwa");
}

void TestTransferParts::noteFromTheNoteField()
{
    QFETCH(QString, typed);
    QFETCH(QString, note);
    QPlainTextEdit edit;
    edit.setPlainText(typed);
    // toRawText() separates paragraphs with U+2029, not "\n", so the conversion has to turn that
    // character into CRLF while leaving U+2028 as it is.
    QCOMPARE(NoteTextForManifest(edit.document()->toRawText()), note);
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
    // Item 0 changes meaning with the sizes: resume when the server's file is smaller (10 of 20
    // bytes), skip when it is equal or larger. Items 1 and 2 mean restart and stop.
    QTest::newRow("smaller, item 0") << qint64(10) << qint64(20) << 0 << false << int(srServerSmaller) << int(ecResume) << resume;
    QTest::newRow("same, item 0") << qint64(20) << qint64(20) << 0 << false << int(srSameSize) << int(ecSkip) << same;
    QTest::newRow("larger, item 0") << qint64(30) << qint64(20) << 0 << false << int(srServerLarger) << int(ecSkip) << larger;
    QTest::newRow("larger, item 1") << qint64(30) << qint64(20) << 1 << false << int(srServerLarger) << int(ecRestart) << larger;
    QTest::newRow("smaller, item 2") << qint64(10) << qint64(20) << 2 << false << int(srServerSmaller) << int(ecStop) << resume;
    // Closing the window answers with the selected item, just as OK does; it is not a separate
    // cancel.
    QTest::newRow("close box, item 0") << qint64(10) << qint64(20) << 0 << true << int(srServerSmaller) << int(ecResume) << resume;
    QTest::newRow("close box, item 1") << qint64(20) << qint64(20) << 1 << true << int(srSameSize) << int(ecRestart) << same;
    // A server copy of 4 GiB + 20 bytes is larger than a local file of 20 bytes, not the same.
    QTest::newRow("server copy above 4 GiB") << 4 * gib + 20 << qint64(20) << 0 << false << int(srServerLarger) << int(ecSkip) << larger;
    // Guards the sign bit: 2 GiB in a signed 32-bit number would be -2147483648, less than
    // 1048576000, and the dialog would offer to resume.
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

    FileExistsDialog dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Plik istnieje"));
    QCOMPARE(zvp::helpContextOf(&dlg), 500);
    QCOMPARE(dlg.WyborItemIndex(), 0);

    QString shownFirstItem, name, serverText, localText;
    ModalWatcher watcher;
    // Set before the question is asked, because AskWhatToDo returns only once the dialog is
    // closed, and this handler is what closes it. The label texts are copied here, while the user
    // would see them.
    watcher.setHandler([&](QWidget *modal) {
        QCOMPARE(modal, &dlg);
        shownFirstItem = dlg.WyborPierwszy->text();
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
    // One dialog serves both questions below, since the selection is kept in the object itself.
    FileExistsDialog dlg;
    QCOMPARE(dlg.WyborOdPoczatku->text(),
             QStringLiteral("Rozpocząć przesyłanie od początku (plik na serwerze zostanie zastąpiony)"));
    QCOMPARE(dlg.WyborPrzerwij->text(), QStringLiteral("Przerwać przesyłanie plików do drukarni"));
    QCOMPARE(dlg.Wybor->title(), QStringLiteral("Co wykonać? "));
    QList<int> seen;
    ModalWatcher watcher;
    watcher.setHandler([&](QWidget *) {
        seen << dlg.WyborItemIndex();
        // Only the first opening changes the selection. The second leaves it alone, so a restart
        // answer there can come only from the item that was kept.
        if (seen.size() == 1)
            dlg.setWyborItemIndex(1);
        dlg.accept();
    });
    // Item 1 means restart for both size relations (5 of 9 bytes, then 9 of 9), so the two answers
    // can be compared directly.
    QCOMPARE(dlg.AskWhatToDo(QStringLiteral("a"), 5, 9), ecRestart);
    // The next file's dialog opens with the item chosen last time.
    QCOMPARE(dlg.AskWhatToDo(QStringLiteral("b"), 9, 9), ecRestart);
    QCOMPARE(seen, (QList<int>{0, 1}));
    // The selection is kept but the first item's text is not: it follows the sizes of the latest
    // question, here 9 and 9.
    QCOMPARE(dlg.WyborPierwszy->text(),
             QStringLiteral("Przejść do następnego pliku (pliki są tej samej wielkości, zapewne są takie same)"));
}

QTEST_MAIN(TestTransferParts)
#include "tst_transferparts.moc"

// Bad input: damaged list files loaded through the menu and connection settings with garbage
// values. Each gives a clear error and keeps
// what was there before; nothing crashes and nothing bad reaches a server.
#include "app/FileListView.h"
#include "app/OrderFiles.h"
#include "order/OrderModel.h"
#include "app/MainWindow.h"
#include "ftp/FtpClient.h"
#include "platform/Deployment.h"
#include "support/OrderCells.h"
#include "support/ModalWatcher.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestFiles.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString ReadError = QStringLiteral("Wystąpiły błędy podczas odczytu pliku");

} // namespace

class TestBadInput : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void damagedListFile_data();
    void damagedListFile();
    void garbageConnectionSettings_data();
    void garbageConnectionSettings();

private:
    // Runs "Załaduj listę z dysku" choosing `listFile`; returns the texts of the boxes shown.
    QStringList loadThroughMenu(const QString &listFile);
    QStringList names() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_form;
};

void TestBadInput::initTestCase()
{
    zvp::Deployment::setPath(QStringLiteral("/nonexistent/zvp.ini"));
}

void TestBadInput::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_form = std::make_unique<MainWindow>();
    m_form->show();
}

void TestBadInput::cleanup()
{
    m_form.reset();
    m_dir.reset();
}

QStringList TestBadInput::loadThroughMenu(const QString &listFile)
{
    ModalWatcher watcher;
    watcher.setHandler([&listFile](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            ModalWatcher::chooseFile(dialog, listFile);
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            // The order directory set by hand is a change nobody saved: dropped.
            const QList<QAbstractButton *> buttons = box->buttons();
            const auto discard = std::find_if(buttons.cbegin(), buttons.cend(), [](QAbstractButton *b) {
                return b->text() == QLatin1String("Nie zapisuj");
            });
            if (discard != buttons.cend())
                (*discard)->click();
            else
                box->accept();
        }
    });
    m_form->ZaladujClick();
    QStringList texts = watcher.texts;
    texts.removeAll(QStringLiteral("Zapisać zmiany w zestawie plików?"));
    return texts;
}

QStringList TestBadInput::names() const
{
    QStringList list;
    for (int i = 0; i < m_form->Order->Count(); ++i)
        list << QFileInfo(cellText(*m_form->Order, i, OrderModel::NameColumn)).fileName();
    return list;
}

// ---- Damaged list files ------------------------------------------------------------------

void TestBadInput::damagedListFile_data()
{
    QTest::addColumn<QByteArray>("bytes");     // %D: the folder of the files
    QTest::addColumn<bool>("readError");
    QTest::addColumn<QStringList>("names");    // on the list afterwards
    // The order directory afterwards (was "2026-12-01_09-30"): none after a failed load.
    QTest::addColumn<QString>("dirName");

    // One damaged file through the menu (the reading rules and every kind of damage are in the
    // list file's own tests): the box, the list and the caption afterwards, and a good list loads.
    const QByteArray good = "2026-12-15_10-00\r\n\"%D/a.pdf\" 2\r\n\"%D/b.pdf\" 1\r\n\"%D/c.pdf\" 0\r\n";
    QTest::newRow("binary garbage after good lines")
        << good + "\"%D/d.pdf\" " + QByteArray("\x01\xFF\xFE\x80garbage\x02\x7F") + "\r\n" << true
        << QStringList{"a.pdf", "b.pdf", "c.pdf"} << "";
}

void TestBadInput::damagedListFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readError);
    QFETCH(QStringList, names);
    QFETCH(QString, dirName);

    for (const char *n : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"})
        makeTestFile(m_dir->filePath(QLatin1String(n)), 100);
    // What was there before: an earlier order with its caption.
    m_form->Order->setOrderDirName(QStringLiteral("2026-12-01_09-30"));
    m_form->setWindowTitle(m_form->BaseCaption + QStringLiteral(" - 2026-12-01_09-30"));
    const QString listFile = m_dir->filePath(QStringLiteral("zly.zvk"));
    QVERIFY(writeBytes(listFile, bytes.replace("%D", QFile::encodeName(m_dir->path()))));

    const QStringList boxes = loadThroughMenu(listFile);
    QCOMPARE(boxes.size(), readError ? 1 : 0);
    if (readError)
        QVERIFY2(boxes.first().startsWith(ReadError), qPrintable(boxes.first()));
    QCOMPARE(this->names(), names);
    QCOMPARE(m_form->Order->Value().OrderDirName, dirName);
    QCOMPARE(m_form->Order->TotalSize(), qint32(100 * names.size()));
    QCOMPARE(m_form->windowTitle(), dirName.isEmpty() ? m_form->BaseCaption
                                                      : m_form->BaseCaption + QStringLiteral(" - ") + dirName);

    // The program goes on: a good list loads afterwards.
    const QString goodFile = m_dir->filePath(QStringLiteral("dobry.zvk"));
    QVERIFY(writeBytes(goodFile, "2026-12-16_08-00\r\n\"" + QFile::encodeName(m_dir->filePath("c.pdf"))
                                     + "\" 1\r\n"));
    QCOMPARE(loadThroughMenu(goodFile), QStringList{});
    QCOMPARE(this->names(), QStringList{"c.pdf"});
    QCOMPARE(m_form->Order->Value().OrderDirName, QStringLiteral("2026-12-16_08-00"));
}

// ---- Garbage in the connection settings --------------------------------------------------

void TestBadInput::garbageConnectionSettings_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::newRow("port abc") << "127.0.0.1" << "abc";
    QTest::newRow("port 99999") << "127.0.0.1" << "99999";
    QTest::newRow("port -1") << "127.0.0.1" << "-1";
    QTest::newRow("port empty") << "127.0.0.1" << "";
    QTest::newRow("host empty") << "" << "21";
    QTest::newRow("host blanks") << "   " << "21";
    QTest::newRow("host with a line break") << "127.0.0.1\r\nUSER x" << "21";
    QTest::newRow("host not an address") << "300.1.2.3" << "21";
}

void TestBadInput::garbageConnectionSettings()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    TFtpClient ftp;
    QList<quint16> done;
    connect(&ftp, &TCustomFtpCli::requestDone, &ftp, [&done](TFtpRequest, quint16 code) { done << code; });
    connect(&ftp, &TCustomFtpCli::usageError, &ftp, [](const QString &) {});
    ftp.setTimeout(10);
    ftp.setHostName(host);
    ftp.setPort(port);
    QVERIFY(!ftp.Open());
    QVERIFY(!ftp.ControlConnected());
    QVERIFY(!ftp.ErrorMessage().isEmpty());
    QTRY_VERIFY(ftp.EngineState() == ftpStIdle || ftp.EngineState() == ftpStStepDone
                || ftp.EngineState() == ftpStClosed);
    // Every refusal that became a request ended exactly once, with an error.
    for (quint16 code : done)
        QVERIFY(code != 0);
    QVERIFY(done.size() <= 1);

    // The same component then connects with sound values.
    ScriptedFtpServer srv;
    QVERIFY(srv.start());
    ftp.setHostName(QStringLiteral("127.0.0.1"));
    ftp.setPort(QString::number(srv.port()));
    QVERIFY(ftp.Open());
    QVERIFY(ftp.ControlConnected());
}

QTEST_MAIN(TestBadInput)
#include "tst_badinput.moc"

// Orders that finish by themselves, through the windows (real dialogs on `offscreen`, a real FTP
// server): one Wyślij completes an order behind a firewall that does not take two commands at
// once, and one whose server dies in the middle of a big file and comes back; while the order
// waits to reconnect, the dialog says so and "Przerwij" ends it at once.
#include "ftp/FtpClient.h"
#include "order/OrderSender.h"
#include "support/FtpRelay.h"
#include "support/ModalWatcher.h"
#include "support/OrderRig.h"
#include "support/PyFtpServer.h"
#include "transfer/TransferDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

class TestTransferRetry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void firewallTakesOneCommandAtATime();
    void serverDiesAndComesBack();
    void dataConnectionResetTwice();
    void waitShownAndAborted();

private:
    void verifyComplete(const QStringList &paths, const QString &dir);
    std::unique_ptr<OrderRig> m_rig;
};

void TestTransferRetry::init()
{
    QVERIFY(OrderRig::useLoopbackDeployment("Retries=4\r\nRetryWait=0.3\r\n"));
    m_rig = std::make_unique<OrderRig>();
    QString why;
    QVERIFY2(m_rig->start(&why), qPrintable(why));
}

void TestTransferRetry::cleanup()
{
    if (QTest::currentTestFailed())
        qInfo().noquote() << m_rig->trace();
    m_rig.reset();
}

void TestTransferRetry::verifyComplete(const QStringList &paths, const QString &dir)
{
    QCOMPARE(m_rig->watcher->texts, QStringList());
    QCOMPARE(m_rig->endStatus, QStringLiteral("Transmisja zakończona"));
    QCOMPARE(dir, OrderRig::FixedDir);
    QStringList expected{QStringLiteral("koniec.txt"), QStringLiteral("start.txt")};
    for (const QString &path : paths) {
        QVERIFY(OrderRig::contents(m_rig->orderPath(dir, QFileInfo(path).fileName())) == OrderRig::contents(path));
        expected << QFileInfo(path).fileName();
    }
    expected.sort();
    QCOMPARE(QDir(m_rig->orderPath(dir)).entryList(QDir::Files, QDir::Name), expected);
    for (const QString &state : m_rig->states())
        QCOMPARE(state, QStringLiteral("Przesłany"));
}

void TestTransferRetry::firewallTakesOneCommandAtATime()
{
    FtpRelay relay;
    QVERIFY(relay.start(m_rig->server->port()));
    relay.strictSequence(FtpRelay::StrictAction::Reset);
    m_rig->set(TSettings::RowPort, QString::number(relay.port()));
    m_rig->set(TSettings::RowFtp2, QString());
    m_rig->transfer->Sender->Ftp()->setPipelineAnswerTimeout(400);
    const QStringList paths{m_rig->addFile(QStringLiteral("a.pdf"), 30000),
                            m_rig->addFile(QStringLiteral("b.pdf"), 300000),
                            m_rig->addFile(QStringLiteral("c.pdf"), 7)};
    QString dir;
    QCOMPARE(m_rig->send(dir), int(QDialog::Accepted));
    verifyComplete(paths, dir);
    QCOMPARE(relay.strictActions(), 1);
    QVERIFY(TServerPolicyStore::Load(QStringLiteral("127.0.0.1"), QString::number(relay.port())).Refused(TServerPolicy::TwoCommandsAtOnce));
}

void TestTransferRetry::serverDiesAndComesBack()
{
    m_rig->server->kill();
    m_rig->server->faults = QStringList{QStringLiteral("stall:srodek.prn:4194304")};
    QVERIFY(m_rig->server->restart());
    const QStringList paths{m_rig->addFile(QStringLiteral("okladka.pdf"), 20000),
                            m_rig->addFile(QStringLiteral("srodek.prn"), 16 * 1024 * 1024)};
    // Once part of the big file is on the server, the server dies; it comes back a little later.
    QStringList shown;
    int phase = 0;
    QTimer driver;
    connect(&driver, &QTimer::timeout, this, [&] {
        const QString big = m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("srodek.prn"));
        if (phase == 0 && QFileInfo(big).size() > (1 << 20)) {
            phase = 1;
            m_rig->server->kill();
        } else if (phase == 1 && m_rig->transfer->StatusText().contains(QStringLiteral("Ponowna próba"))) {
            shown << m_rig->transfer->StatusText();
            if (shown.size() == 1)
                return;
            phase = 2;
            m_rig->server->faults.clear();
            m_rig->server->restart();
        }
    });
    driver.start(20);
    QString dir;
    QCOMPARE(m_rig->send(dir), int(QDialog::Accepted));
    driver.stop();
    verifyComplete(paths, dir);
    QVERIFY(!shown.isEmpty());
    QVERIFY2(shown.first().startsWith(QStringLiteral("Połączenie przerwane. Ponowna próba za ")), qPrintable(shown.first()));
    QVERIFY2(shown.first().endsWith(QStringLiteral(" z 4)")), qPrintable(shown.first()));
}

void TestTransferRetry::dataConnectionResetTwice()
{
    m_rig->server->kill();
    m_rig->server->faults = QStringList{QStringLiteral("datareset:b.pdf:300000:2")};
    QVERIFY(m_rig->server->restart());
    m_rig->transfer->Sender->Ftp()->setStallTimeout(1000);
    const QStringList paths{m_rig->addFile(QStringLiteral("a.pdf"), 3000),
                            m_rig->addFile(QStringLiteral("b.pdf"), 2000000),
                            m_rig->addFile(QStringLiteral("c.pdf"), 5000)};
    QString dir;
    QCOMPARE(m_rig->send(dir), int(QDialog::Accepted));
    verifyComplete(paths, dir);
    // The part on the server was continued each time, never asked about.
    QCOMPARE(m_rig->existsSeen, QStringList());
    QVERIFY(m_rig->trace().count(QStringLiteral("> APPE b.pdf")) >= 1);
}

// While the order waits to reconnect, the status line shows the wait and the attempt, whole, and
// "Przerwij" is there and ends the order at once, without an error box.
void TestTransferRetry::waitShownAndAborted()
{
    OrderRig::useLoopbackDeployment("Retries=5\r\nRetryWait=15\r\n");
    m_rig = std::make_unique<OrderRig>();
    QString why;
    QVERIFY2(m_rig->start(&why), qPrintable(why));
    m_rig->set(TSettings::RowFtp2, QString());
    m_rig->addFile(QStringLiteral("a.pdf"), 3000);
    m_rig->server->kill();

    QString status;
    int labelWidth = 0, textWidth = 0;
    qint64 abortedAt = -1;
    QElapsedTimer clock;
    clock.start();
    QTimer driver;
    connect(&driver, &QTimer::timeout, this, [&] {
        TransferDialog *t = m_rig->transfer.get();
        if (abortedAt >= 0 || !t->isVisible() || !t->StatusText().contains(QStringLiteral("Ponowna próba")))
            return;
        status = t->StatusText();
        labelWidth = t->PanelStan->contentsRect().width();
        textWidth = t->PanelStan->fontMetrics().horizontalAdvance(t->PanelStan->text());
        if (!t->Przerwij->isEnabled() || t->Przerwij->text() != QLatin1String("Przerwij"))
            return;
        abortedAt = clock.elapsed();
        t->Przerwij->click();
    });
    driver.start(20);
    QString dir;
    const int result = m_rig->send(dir);
    const qint64 endedAt = clock.elapsed();
    driver.stop();
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(status, QStringLiteral("Serwer drukarni nie odpowiada. Ponowna próba za 15 s (1 z 5)"));
    QVERIFY2(textWidth <= labelWidth, qPrintable(QStringLiteral("%1 > %2").arg(textWidth).arg(labelWidth)));
    QVERIFY(abortedAt >= 0);
    // Long before the 15 s wait would have ended.
    QVERIFY2(endedAt - abortedAt < 5000, qPrintable(QString::number(endedAt - abortedAt)));
    QCOMPARE(m_rig->watcher->texts, QStringList());
    QCOMPARE(m_rig->states(), QStringList{QStringLiteral("Przygotowany")});
    QCOMPARE(dir, QString());
}

QTEST_MAIN(TestTransferRetry)
#include "tst_transferretry.moc"

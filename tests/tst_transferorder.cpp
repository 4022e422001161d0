// The windows and the desktop follow the order being sent: the dialog sends the caller's order
// itself (states, sizes as sent, directory), the main window's list shows that very order, the
// dialog's title carries its percentage, and an order that ends unseen says so on the desktop.
#include "app/MainWindow.h"
#include "app/OrderFiles.h"
#include "order/OrderModel.h"
#include "platform/CodePage.h"
#include "support/OrderCells.h"
#include "support/OrderRig.h"
#include "support/PyFtpServer.h"
#include "support/SingleHandler.h"
#include "transfer/TransferDialog.h"

#include <QAction>
#ifndef Q_OS_WIN
#include <QDBusConnection>
#endif
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

class TestTransferOrder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(OrderRig::useLoopbackDeployment()); }
    void init()
    {
        m_rig = std::make_unique<OrderRig>();
        QString why;
        QVERIFY2(m_rig->start(&why), qPrintable(why));
    }
    void cleanup() { m_rig.reset(); }

    void theOrderFollowsTheSend_data();
    void theOrderFollowsTheSend();
    void mainWindowShowsTheOrderAsSent();
    void titleCarriesThePercentage();
    void noticeWhenTheOrderEndsUnseen();
    void dialogFiguresArePolish();
    void dialogFiguresWhateverTheLocale_data();
    void dialogFiguresWhateverTheLocale();
    void finalStateWhileQuitIsOwed_data();
    void finalStateWhileQuitIsOwed();
    void nextOrderWhileTheLastOneCloses();

private:
    std::unique_ptr<OrderRig> m_rig;
};

// ---- The order that the dialog sends ---------------------------------------------------------

// The dialog sends the caller's order itself: it takes the states, the directory and the sizes
// the files are sent with, and holds each change when the dialog's entryChanged tells of it. A
// file that changed after it was added shows its size as sent, the size the dialog counts and
// start.txt lists.
void TestTransferOrder::theOrderFollowsTheSend_data()
{
    QTest::addColumn<qint64>("newSize"); // of b.pdf, added with 5000 bytes
    QTest::newRow("unchanged") << qint64(5000);
    QTest::newRow("grew after it was added") << qint64(12000);
    QTest::newRow("shrank after it was added") << qint64(700);
}

void TestTransferOrder::theOrderFollowsTheSend()
{
    QFETCH(qint64, newSize);
    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 3000);
    const QString b = m_rig->makeFile(QStringLiteral("b.pdf"), 5000);
    TOrder order;
    QVERIFY(order.Add(a, stPrepared));
    QVERIFY(order.Add(b, stPrepared));
    m_rig->makeFile(QStringLiteral("b.pdf"), newSize);
    QStringList seen; // the order as each entryChanged of the dialog came
    connect(m_rig->transfer.get(), &TransferDialog::entryChanged, this, [&](int index) {
        const TOrderEntry &e = order.Entries[index];
        seen << QStringLiteral("%1 %2 %3").arg(FileNamePart(e.Path), FileStateText[e.State]).arg(e.Size);
    });
    QCOMPARE(m_rig->sendOrder(order), int(QDialog::Accepted));
    QCOMPARE(m_rig->endStatus, QStringLiteral("Transmisja zakończona"));

    QStringList expected;
    if (newSize != 5000) // counted before anything else happened
        expected << QStringLiteral("b.pdf Przygotowany %1").arg(newSize);
    expected << "a.pdf Trwa transmisja 3000" << "a.pdf Przesłany 3000"
             << QStringLiteral("b.pdf Trwa transmisja %1").arg(newSize)
             << QStringLiteral("b.pdf Przesłany %1").arg(newSize);
    QCOMPARE(seen, expected);
    QCOMPARE(order.OrderDirName, OrderRig::FixedDir);
    QCOMPARE(order.Entries[1].Size, qint32(newSize));
    QCOMPARE(m_rig->transfer->LRazemRozmiar->text(), FormatSize(3000 + newSize) + QStringLiteral(" bajtów"));
    const QString manifest = zvp::CodePage::fromName(QStringLiteral("windows-1250"))
                                 .decode(OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("start.txt"))));
    for (const TOrderEntry &e : std::as_const(order.Entries))
        QVERIFY2(manifest.contains(FileNamePart(e.Path) + QStringLiteral(" (rozmiar: ") + FormatSize(e.Size)
                                   + QStringLiteral(")\r\n")),
                 qPrintable(manifest));
    QVERIFY(OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("b.pdf"))) == OrderRig::contents(b));
}

// The main window's list is a view of the order that is sent, not of a copy: a file that grew
// after it was added shows the size that start.txt and the dialog count, in its row and in the
// total, as soon as the send has counted it.
void TestTransferOrder::mainWindowShowsTheOrderAsSent()
{
    MainWindow form;
    m_rig->attach(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString a = m_rig->makeFile(QStringLiteral("okladka.pdf"), 2000);
    const QString b = m_rig->makeFile(QStringLiteral("srodek.prn"), 9000);
    for (const QString &p : {a, b})
        QVERIFY(AddFileToList(*form.Order, p, stPrepared, &form));
    QCOMPARE(form.LRazemRozmiar->text(), FormatSize(11000) + QLatin1Char(' '));
    m_rig->makeFile(QStringLiteral("okladka.pdf"), 52000); // the customer saved a new version

    bool sameOrder = true;
    int changes = 0;
    const QMetaObject::Connection watch =
        connect(m_rig->transfer->Sender, &TOrderSender::entryChanged, this, [&](int) {
            ++changes;
            sameOrder = sameOrder && &m_rig->transfer->Sender->Order() == &form.Order->Value();
        });
    m_rig->clickWhenEnded();
    form.MenuCommand(QStringLiteral("Wyslij"))->trigger();
    disconnect(watch);

    QCOMPARE(m_rig->endStatus, QStringLiteral("Transmisja zakończona"));
    QVERIFY(changes > 0);
    QVERIFY(sameOrder);
    QCOMPARE(cellText(*form.Order, 0, OrderModel::SizeColumn), FormatSize(52000));
    QCOMPARE(form.LRazemRozmiar->text(), FormatSize(61000) + QLatin1Char(' '));
    QCOMPARE(columnTexts(*form.Order, OrderModel::StateColumn), (QStringList{"Przesłany", "Przesłany"}));
    QVERIFY(OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("okladka.pdf"))) == OrderRig::contents(a));
}

// While an order goes, the dialog's title (and with it the taskbar) shows how far it is; at the
// end the title is the dialog's own again.
void TestTransferOrder::titleCarriesThePercentage()
{
    m_rig->addFile(QStringLiteral("plakat.prn"), 8 * 1024 * 1024);
    QStringList titles;
    connect(m_rig->transfer.get(), &QWidget::windowTitleChanged, this, [&](const QString &t) {
        if (titles.isEmpty() || titles.last() != t)
            titles << t;
    });
    QString dir;
    QCOMPARE(m_rig->send(dir), int(QDialog::Accepted));
    const QString base = QStringLiteral("Transfer plików - ") + dir;
    const QRegularExpression withPercent(QStringLiteral("^(\\d+)% - ") + QRegularExpression::escape(base) + u'$');
    QStringList percents;
    for (const QString &t : std::as_const(titles)) {
        const QRegularExpressionMatch m = withPercent.match(t);
        if (m.hasMatch())
            percents << m.captured(1);
    }
    QVERIFY2(!percents.isEmpty(), qPrintable(titles.join(u'|')));
    for (qsizetype i = 1; i < percents.size(); ++i)
        QVERIFY2(percents[i].toInt() >= percents[i - 1].toInt(), qPrintable(titles.join(u'|')));
    QCOMPARE(m_rig->transfer->windowTitle(), base);
}

// What a desktop's notification service receives (org.freedesktop.Notifications).
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList received; // "summary|body"
public Q_SLOTS:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        received << summary + u'|' + body;
        return uint(received.size());
    }
};

// An order that ends while another window is in front says so on the desktop, through the
// notification service of the session bus (here a fake one on a private bus).
void TestTransferOrder::noticeWhenTheOrderEndsUnseen()
{
#ifdef Q_OS_WIN
    QSKIP("desktop notices go through the session bus (D-Bus) on Linux; Windows has no D-Bus and its notice channel is a no-op today (transfer/DesktopNotice)");
#else
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(5000))
        QSKIP("no dbus-daemon on this machine (package dbus-daemon)");
    QVERIFY(daemon.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    {
        QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("fake-notifications"));
        QVERIFY(service.isConnected());
        FakeNotifications fake;
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
        m_rig->transfer->setNoticeBus(QDBusConnection::connectToBus(address, QStringLiteral("zvp-notices")));

        m_rig->addFile(QStringLiteral("a.pdf"), 300000);
        QWidget other; // the customer's other work, brought to the front while the order goes
        other.setWindowTitle(QStringLiteral("inna praca"));
        other.show();
        QTimer front;
        connect(&front, &QTimer::timeout, this, [&] {
            if (m_rig->transfer->isActiveWindow())
                other.activateWindow();
        });
        front.start(5);
        QString dir;
        QCOMPARE(m_rig->send(dir), int(QDialog::Accepted));
        front.stop();
        QTRY_COMPARE(fake.received,
                     QStringList{QStringLiteral("Zlecenie wysłane|Zlecenie %1 zostało wysłane w całości.").arg(dir)});
        service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("zvp-notices"));
    daemon.kill();
    daemon.waitForFinished(5000);
#endif
}

// ---- Figures ----------------------------------------------------------------------------------

// The figures the dialogs show of an order, in the locale this program runs in: grouped in
// Polish form (the no-break space) whatever that locale is. The main window's list and total,
// the file-exists question and the transfer dialog's totals. Run under each locale by
// dialogFiguresWhateverTheLocale.
void TestTransferOrder::dialogFiguresArePolish()
{
    const QString nbsp(QChar(0x00A0));
    const QString whole = QStringLiteral("3") + nbsp + QStringLiteral("145") + nbsp + QStringLiteral("745");
    const QString part = QStringLiteral("1") + nbsp + QStringLiteral("048") + nbsp + QStringLiteral("576");
    MainWindow form;
    m_rig->attach(form);
    const QString path = m_rig->makeFile(QStringLiteral("plakat.prn"), 3145745);
    QVERIFY(AddFileToList(*form.Order, path, stPrepared, &form));
    QCOMPARE(form.LRazemRozmiar->text(), whole + u' ');
    QCOMPARE(cellText(*form.Order, 0, OrderModel::SizeColumn), whole);

    // The order goes on in its directory, where the server holds the file's first part.
    QVERIFY(m_rig->putOnServer(OrderRig::FixedDir, QStringLiteral("plakat.prn"),
                               OrderRig::contents(path).left(1048576)));
    form.Order->setOrderDirName(OrderRig::FixedDir);
    m_rig->answers.push_back({0, false}); // finish it
    m_rig->clickWhenEnded();
    form.MenuCommand(QStringLiteral("Wyslij"))->trigger();
    QCOMPARE(m_rig->endStatus, QStringLiteral("Transmisja zakończona"));
    QCOMPARE(m_rig->existsSeen,
             QStringList{QStringLiteral("plakat.prn|%1 |%2 |").arg(part, whole)
                         + QStringLiteral("Dokończyć przesyłanie (na serwerze znajduje się początkowa część pliku)")});
    QCOMPARE(m_rig->transfer->LRazemRozmiar->text(), whole + QStringLiteral(" bajtów"));
    QCOMPARE(m_rig->transfer->LWyslanoRozmiar->text(), whole + QStringLiteral(" bajtów"));
    QVERIFY(OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("plakat.prn"))) == OrderRig::contents(path));
}

// The same test in a program of its own for each locale: a night job without LANG, C.UTF-8, and
// an English system.
void TestTransferOrder::dialogFiguresWhateverTheLocale_data()
{
    QTest::addColumn<QString>("lang");
    QTest::newRow("no LANG (cron)") << "";
    QTest::newRow("C.UTF-8") << "C.UTF-8";
    QTest::newRow("an English LANG") << "en_US.UTF-8";
}

void TestTransferOrder::dialogFiguresWhateverTheLocale()
{
    QFETCH(QString, lang);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LC_ALL", "LC_NUMERIC", "LC_MESSAGES", "LANGUAGE", "LANG"})
        env.remove(QString::fromLatin1(name));
    if (!lang.isEmpty()) {
        env.insert(QStringLiteral("LANG"), lang);
        env.insert(QStringLiteral("LC_ALL"), lang);
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("dialogFiguresArePolish")});
    QVERIFY(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("PASS   : TestTransferOrder::dialogFiguresArePolish()"), output.constData());
}

// ---- The end, while the connection still closes ---------------------------------------------

// The dialog shows how the order ended as soon as that is final. The QUIT that closes the
// connection afterwards (here never answered: the sender waits QuitTimeout, then cuts it) holds
// nothing back, and a click in that time does what the final state says: OK closes a sent order,
// nothing calls it "przerwana".
void TestTransferOrder::finalStateWhileQuitIsOwed_data()
{
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<int>("outcome");           // TOrderSender::Outcome
    QTest::addColumn<QString>("status");         // shown with the outcome
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");             // of the dialog, once its button is clicked
    QTest::addColumn<QString>("statusAfterClick");
    QTest::newRow("order sent") << false << int(TOrderSender::Outcome::Completed) << "Transmisja zakończona" << "OK"
                                << int(QDialog::Accepted) << "Transmisja zakończona";
    // "Zamknij" after a failed log-in gives the order up, as it does once the connection is closed.
    QTest::newRow("log-in refused") << true << int(TOrderSender::Outcome::ConnectFailed) << "Błąd transmisji"
                                    << "Zamknij" << int(QDialog::Rejected) << "Transmisja przerwana";
}

void TestTransferOrder::finalStateWhileQuitIsOwed()
{
    QFETCH(bool, wrongPassword);
    QFETCH(int, outcome);
    QFETCH(QString, status);
    QFETCH(QString, button);
    QFETCH(int, result);
    QFETCH(QString, statusAfterClick);
    m_rig->server->faults = QStringList{QStringLiteral("silent:QUIT")};
    QVERIFY(m_rig->server->restart());
    if (wrongPassword)
        m_rig->set(TSettings::RowPass, QStringLiteral("nie-to-haslo"));
    m_rig->addFile(QStringLiteral("a.pdf"), 40000);
    TransferDialog *t = m_rig->transfer.get();
    TOrderSender *sender = t->Sender;
    QStringList statuses;
    connect(sender, &TOrderSender::status, this, [&](const QString &text) { statuses << text; });
    // What the dialog shows when the outcome is known (its own handler was connected first).
    QStringList shown;
    TOrderSender::State stateThen = TOrderSender::State::Idle;
    connect(sender, &TOrderSender::outcomeKnown, this, [&](TOrderSender::Outcome o) {
        stateThen = sender->CurrentState();
        shown << QString::number(int(o)) << t->StatusText() << t->Przerwij->text()
              << (t->Przerwij->isEnabled() ? "enabled" : "disabled") << t->windowTitle();
    });
    QString dir;
    QCOMPARE(m_rig->send(dir), result);
    const QString title = wrongPassword ? QStringLiteral("Transfer plików") : QStringLiteral("Transfer plików - ") + dir;
    QCOMPARE(shown, (QStringList{QString::number(outcome), status, button, "enabled", title}));
    QCOMPARE(stateThen, TOrderSender::State::Quitting);
    // The rig clicked as soon as the end was shown: the QUIT is still unanswered.
    QCOMPARE(m_rig->endStatus, status);
    QCOMPARE(sender->CurrentState(), TOrderSender::State::Quitting);
    QTRY_VERIFY_WITH_TIMEOUT(sender->Ended(), 10000);
    QCOMPARE(int(sender->EndedAs()), outcome);
    QCOMPARE(t->StatusText(), statusAfterClick);
    QCOMPARE(statuses.last(), statusAfterClick);
    if (!wrongPassword) {
        QVERIFY2(!statuses.contains(QStringLiteral("Transmisja przerwana")), qPrintable(statuses.join(u'|')));
        QVERIFY(QFile::exists(m_rig->orderPath(dir, QStringLiteral("koniec.txt"))));
    }
}

// "Przerwij" while the server does not answer for the order directory: the dialog closes at
// once, and the session waits behind it for the answer (a grace, then the connection is cut).
// The next "Wyślij" in that time does not wait for it either: the closing session is cut, nothing
// of it reaches the new send's dialog, and the order goes whole.
void TestTransferOrder::nextOrderWhileTheLastOneCloses()
{
    m_rig->server->faults = QStringList{QStringLiteral("oncesilent:CWD ") + OrderRig::FixedDir};
    QVERIFY(m_rig->server->restart());
    m_rig->addFile(QStringLiteral("a.pdf"), 1000);
    TransferDialog *t = m_rig->transfer.get();
    SingleHandler clicker;
    clicker.set(t->Sender, &TOrderSender::trace, this, [&](const QString &line) {
        if (line.startsWith(QStringLiteral("> CWD ") + OrderRig::FixedDir))
            QTimer::singleShot(0, t->Przerwij, &QPushButton::click);
    });
    QString dir;
    QCOMPARE(m_rig->send(dir), int(QDialog::Rejected));
    clicker.clear();
    QVERIFY(t->Sender->Running()); // the answer is owed, the grace not over
    QVERIFY(t->Sender->OutcomeKnown());
    QCOMPARE(t->StatusText(), QStringLiteral("Transmisja przerwana"));
    QCOMPARE(m_rig->states(), QStringList{QStringLiteral("Przygotowany")});

    QList<TOrderSender::Outcome> finished;
    connect(t->Sender, &TOrderSender::finished, this, [&](TOrderSender::Outcome o) { finished << o; });
    QCOMPARE(m_rig->send(dir), int(QDialog::Accepted));
    QCOMPARE(m_rig->endStatus, QStringLiteral("Transmisja zakończona"));
    QCOMPARE(finished.value(0), TOrderSender::Outcome::Aborted);
    QVERIFY2(!m_rig->trace().contains(QStringLiteral("Aborting")), qPrintable(m_rig->trace()));
    QCOMPARE(dir, OrderRig::FixedDir);
    QCOMPARE(m_rig->states(), QStringList{QStringLiteral("Przesłany")});
    QVERIFY(QFile::exists(m_rig->orderPath(dir, QStringLiteral("koniec.txt"))));
}

QTEST_MAIN(TestTransferOrder)
#include "tst_transferorder.moc"

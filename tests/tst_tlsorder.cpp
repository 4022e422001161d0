// Orders over explicit FTP over TLS through the real transfer dialog, to a real server
// (pyftpdlib's TLS handler) with certificates the test makes with openssl: a whole order and a
// resumed file byte-identical, the server accepted by its pinned fingerprint or by an authority
// and its host name, and every refusal before USER with its own box; a data connection that
// shows another certificate than the pinned one; a server that requires TLS while the
// deployment file does not switch it on.
#include "app/FileListView.h"
#include "app/OrderFiles.h"
#include "order/OrderModel.h"
#include "ftp/FtpFullClient.h"
#include "platform/AsyncSocket.h"
#include "platform/Deployment.h"
#include "settings/SettingsDialog.h"
#include "support/ModalWatcher.h"
#include "support/OrderRig.h"
#include "support/PyFtpServer.h"
#include "support/ScriptedFtpServer.h"
#include "support/ServerBroker.h"
#include "support/TlsFiles.h"
#include "transfer/TransferDialog.h"

#include <QCryptographicHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtTest>

namespace {
const QString NotOffered = QStringLiteral("nie oferuje połączenia szyfrowanego (TLS)");
const QString Unverified = QStringLiteral("nie przeszedł weryfikacji");
const QString ServerWantsTls = QStringLiteral("wymaga połączenia szyfrowanego (TLS)");
} // namespace

class TestTlsOrder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void wholeOrder_data();
    void wholeOrder();
    void resumeOverTls();
    void unlistedFilesOverTls();
    void refusedBeforeUser_data();
    void refusedBeforeUser();
    void dataConnectionPinned();
    void serverRequiresTlsWhileOff();
    void loginRefusalTexts_data();
    void loginRefusalTexts();
    void downloadEnd_data();
    void downloadEnd();

private:
    // A rig whose server runs with `serverArgs`, the deployment's TLS lines, the host the
    // settings name; false when the server did not start.
    bool startRig(const QStringList &serverArgs, const QByteArray &tlsLines, const QString &host);
    void trustAuthority(bool on);
    QString pinLine(const QString &pem) const;
    // The commands the server received, in order ("USER klient", "PASS ******", ...).
    QStringList received() const;
    // Sends a one-file order that cannot get through: the text of the one box it shows (empty,
    // with the test failed, when it did not end so).
    QString refusedOrderBox();

    TlsFiles m_tls;
    std::unique_ptr<OrderRig> m_rig;
    QSslConfiguration m_defaultTls;
    bool m_authorityInSystem = false; // Windows: the authority is among the machine's trusted roots
};

void TestTlsOrder::initTestCase()
{
    QString why;
    if (!m_tls.make(&why))
        QSKIP(qPrintable(QStringLiteral("cannot make certificates: ") + why));
    if (const QString missing = TlsFiles::serverTlsMissing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    m_defaultTls = QSslConfiguration::defaultConfiguration();
#ifdef Q_OS_WIN
    // Wine's PFXImportCertStore reads no PKCS#12 without a private key ("GnuTLS error: The
    // requested data were not available"), so Qt's Schannel backend loses the authorities that
    // trustAuthority() adds. Under Wine the authority goes where a shop's administrator puts it
    // on Windows, the machine's trusted roots (of the test prefix), for the whole program: Wine
    // reads that store once, at the first check of a chain. Only the authority's own
    // certificates are affected, and every case that uses them trusts it anyway.
    if (ServerBroker::underWine()) {
        QVERIFY2(m_tls.trustAuthorityInSystem(true, &why), qPrintable(why));
        m_authorityInSystem = true;
    }
#endif
}

void TestTlsOrder::cleanupTestCase()
{
#ifdef Q_OS_WIN
    QString why;
    if (m_authorityInSystem && !m_tls.trustAuthorityInSystem(false, &why))
        qWarning("%s", qPrintable(why));
#endif
}

void TestTlsOrder::cleanup()
{
    m_rig.reset();
    trustAuthority(false);
    OrderRig::useLoopbackDeployment({});
}

bool TestTlsOrder::startRig(const QStringList &serverArgs, const QByteArray &tlsLines, const QString &host)
{
    if (!OrderRig::useLoopbackDeployment(tlsLines))
        return false;
    m_rig = std::make_unique<OrderRig>();
    m_rig->server->extraArguments = serverArgs + QStringList{QStringLiteral("--log-commands")};
    QString why;
    if (!m_rig->start(&why)) {
        qWarning("%s", qPrintable(why));
        return false;
    }
    m_rig->set(TSettings::RowFtp1, host);
    m_rig->set(TSettings::RowFtp2, host);
    return true;
}

void TestTlsOrder::trustAuthority(bool on)
{
    QSslConfiguration c = m_defaultTls;
    if (on)
        c.addCaCertificates(QSslCertificate::fromPath(m_tls.authorityCert()));
    QSslConfiguration::setDefaultConfiguration(c);
}

// The line a shop writes: the fingerprint as the openssl command of the installation help
// prints it.
QString TestTlsOrder::pinLine(const QString &pem) const
{
    const QString printed = TlsFiles::opensslFingerprint(pem);
    return QStringLiteral("TlsFingerprint=") + printed.section(QLatin1Char('='), 1) + QStringLiteral("\r\n");
}

QString TestTlsOrder::refusedOrderBox()
{
    m_rig->addFile(QStringLiteral("a.pdf"), 1000);
    QString orderDir;
    m_rig->send(orderDir);
    if (m_rig->endStatus != QStringLiteral("Błąd transmisji") || m_rig->watcher->texts.size() != 1) {
        QTest::qFail(qPrintable(QStringLiteral("status ") + m_rig->endStatus + QStringLiteral(", boxes: ")
                                + m_rig->watcher->texts.join(QLatin1Char('|'))),
                     __FILE__, __LINE__);
        return {};
    }
    return m_rig->watcher->texts.first();
}

QStringList TestTlsOrder::received() const
{
    QStringList commands;
    static const QRegularExpression cmd(QStringLiteral("\\] <- (.*)$"));
    for (const QString &line : m_rig->server->log().split(QLatin1Char('\n'))) {
        const auto m = cmd.match(line.trimmed());
        if (m.hasMatch())
            commands << m.captured(1);
    }
    return commands;
}

void TestTlsOrder::wholeOrder_data()
{
    QTest::addColumn<QString>("pem");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<QString>("host");
    QTest::newRow("self-signed, pinned fingerprint") << QStringLiteral("self") << true << QStringLiteral("127.0.0.1");
    QTest::newRow("signed by a trusted authority, host name") << QStringLiteral("signed") << false
                                                              << QStringLiteral("localhost");
}

void TestTlsOrder::wholeOrder()
{
    QFETCH(QString, pem);
    QFETCH(bool, pinned);
    QFETCH(QString, host);
    const QString pemFile = pem == QLatin1String("self") ? m_tls.selfSignedPem() : m_tls.signedPem();
    trustAuthority(!pinned);
    QByteArray lines = "Tls=required\r\n";
    if (pinned)
        lines += pinLine(pemFile).toLatin1();
    // The server takes no login and no data connection without TLS.
    QVERIFY(startRig({QStringLiteral("--tls-cert"), pemFile, QStringLiteral("--tls-required")}, lines, host));

    const QString a = m_rig->addFile(QStringLiteral("plakat.pdf"), 300000); // past the 112 KB trap
    const QString b = m_rig->addFile(QStringLiteral("ulotka.prn"), 5000);
    m_rig->note->setPlainText(QStringLiteral("Zamówienie przez TLS"));
    QString orderDir;
    QCOMPARE(m_rig->send(orderDir), int(QDialog::Accepted));
    QCOMPARE(m_rig->endStatus, QStringLiteral("Transmisja zakończona"));
    QVERIFY2(m_rig->watcher->texts.isEmpty(), qPrintable(m_rig->watcher->texts.join(QLatin1Char('|'))));
    QCOMPARE(OrderRig::contents(m_rig->orderPath(orderDir, QStringLiteral("plakat.pdf"))), OrderRig::contents(a));
    QCOMPARE(OrderRig::contents(m_rig->orderPath(orderDir, QStringLiteral("ulotka.prn"))), OrderRig::contents(b));
    QVERIFY(QFile::exists(m_rig->orderPath(orderDir, QStringLiteral("start.txt"))));
    QVERIFY(QFile::exists(m_rig->orderPath(orderDir, QStringLiteral("koniec.txt"))));

    // AUTH first, the login only on the encrypted connection, then PBSZ and PROT.
    const QStringList cmds = received();
    QCOMPARE(cmds.value(0), QStringLiteral("AUTH TLS"));
    QCOMPARE(cmds.value(1), QStringLiteral("USER klient"));
    QCOMPARE(cmds.value(2), QStringLiteral("PASS ******"));
    QCOMPARE(cmds.value(3), QStringLiteral("PBSZ 0"));
    QCOMPARE(cmds.value(4), QStringLiteral("PROT P"));
    QVERIFY(!cmds.contains(QStringLiteral("CCC")));

    // The trace names the TLS version, the cipher and the certificate; the password stays masked.
    const QString trace = m_rig->trace();
    const QByteArray sha = QSslCertificate::fromPath(pemFile).value(0).digest(QCryptographicHash::Sha256);
    QVERIFY2(trace.contains(QStringLiteral("! TLS TLSv1.")), qPrintable(trace));
    QVERIFY(trace.contains(QStringLiteral(", cipher ")));
    QVERIFY(trace.contains(TAsyncSocket::FingerprintText(sha)));
    QVERIFY(trace.contains(QStringLiteral("> PASS ******")));
    QVERIFY(!trace.contains(m_rig->server->password()));
}

void TestTlsOrder::resumeOverTls()
{
    const QString pem = m_tls.selfSignedPem();
    QVERIFY(startRig({QStringLiteral("--tls-cert"), pem, QStringLiteral("--tls-required")},
                     "Tls=required\r\n" + pinLine(pem).toLatin1(), QStringLiteral("127.0.0.1")));
    const QString dir = QStringLiteral("zlecenie");
    const QString a = m_rig->addFile(QStringLiteral("a.pdf"), 400000);
    QVERIFY(m_rig->putOnServer(dir, QStringLiteral("a.pdf"), OrderRig::contents(a).left(150000)));
    m_rig->answers.push_back({0, false}); // finish the file
    QString orderDir = dir;
    QCOMPARE(m_rig->send(orderDir), int(QDialog::Accepted));
    QCOMPARE(m_rig->endStatus, QStringLiteral("Transmisja zakończona"));
    QCOMPARE(OrderRig::contents(m_rig->orderPath(dir, QStringLiteral("a.pdf"))), OrderRig::contents(a));
    QVERIFY(received().contains(QStringLiteral("APPE a.pdf")));
}

// Over TLS too, the files a listing does not show are asked for their sizes several at a time
// (nothing on the way can read an encrypted control connection), and none is sent again.
void TestTlsOrder::unlistedFilesOverTls()
{
    const QString pem = m_tls.selfSignedPem();
    QVERIFY(startRig({QStringLiteral("--tls-cert"), pem, QStringLiteral("--tls-required"), QStringLiteral("--fault"),
                      QStringLiteral("listempty")},
                     "Tls=required\r\n" + pinLine(pem).toLatin1(), QStringLiteral("127.0.0.1")));
    for (const char *name : {"a.pdf", "b.pdf", "c.pdf"})
        m_rig->addFile(QString::fromLatin1(name), 4000);
    QString dir;
    QCOMPARE(m_rig->send(dir), int(QDialog::Accepted));
    QCOMPARE(m_rig->endStatus, QStringLiteral("Transmisja zakończona"));
    const QStringList trace = m_rig->trace().split(u'\n');
    const qsizetype first = trace.indexOf(QStringLiteral("> SIZE a.pdf"));
    QVERIFY2(first >= 0 && trace.value(first + 1) == QLatin1String("> SIZE b.pdf"), qPrintable(trace.mid(qMax<qsizetype>(0, first - 6), 14).join(u'\n')));
    const QStringList cmds = received();
    for (const char *name : {"a.pdf", "b.pdf", "c.pdf"}) {
        QCOMPARE(cmds.count(QStringLiteral("STOR ") + QLatin1String(name)), 1);
        QVERIFY(OrderRig::contents(m_rig->orderPath(dir, QString::fromLatin1(name)))
                == OrderRig::contents(m_rig->local->filePath(QString::fromLatin1(name))));
    }
}

void TestTlsOrder::refusedBeforeUser_data()
{
    QTest::addColumn<QString>("pem");        // the server's certificate; empty: no TLS at all
    QTest::addColumn<QString>("pin");        // whose fingerprint is pinned; empty: none
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("trusted");       // the certificate passes the system's check for the host
    const QString lo = QStringLiteral("127.0.0.1"), name = QStringLiteral("localhost");
    QTest::newRow("wrong fingerprint") << "self" << "signed" << lo << Unverified << false;
    // A certificate the system trusts and that names the host is still refused when the shop
    // pinned another one: the pin alone decides.
    QTest::newRow("trusted certificate, another one pinned") << "signed" << "self" << name << Unverified << true;
    QTest::newRow("self-signed, nothing pinned") << "self" << "" << name << Unverified << false;
    QTest::newRow("host name not in the certificate") << "signed" << "" << lo << Unverified << false;
    QTest::newRow("AUTH refused") << "" << "" << lo << NotOffered << false;
}

// Nothing but AUTH TLS reaches a server that cannot be made safe: no USER, no QUIT, and the box
// says why.
void TestTlsOrder::refusedBeforeUser()
{
    QFETCH(QString, pem);
    QFETCH(QString, pin);
    QFETCH(QString, host);
    QFETCH(QString, box);
    QFETCH(bool, trusted);
    auto file = [this](const QString &which) {
        return which == QLatin1String("self") ? m_tls.selfSignedPem() : m_tls.signedPem();
    };
    trustAuthority(true);
    QByteArray lines = "Tls=required\r\n";
    if (!pin.isEmpty())
        lines += pinLine(file(pin)).toLatin1();
    const QStringList args = pem.isEmpty() ? QStringList() : QStringList{QStringLiteral("--tls-cert"), file(pem)};
    QVERIFY(startRig(args, lines, host));
    const QString text = refusedOrderBox();
    QVERIFY2(text.contains(box), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Serwer ") + host));
    QVERIFY(text.contains(QStringLiteral("kontakt z drukarnią")));
    if (!pin.isEmpty()) {
        // The trace names the pinned certificate; for a trusted one that is the only reason.
        const QByteArray pinned = QSslCertificate::fromPath(file(pin)).value(0).digest(QCryptographicHash::Sha256);
        const QString why = QStringLiteral("is not the expected ") + TAsyncSocket::FingerprintText(pinned);
        const QString trace = m_rig->trace();
        QVERIFY2(trace.contains(trusted ? why + QLatin1Char('\n') : why), qPrintable(trace));
    }
    // The server's log: AUTH and nothing after it (the secondary server is not tried either).
    QTRY_VERIFY(m_rig->server->log().contains(QStringLiteral("FTP session closed")));
    QCOMPARE(received(), QStringList{QStringLiteral("AUTH TLS")});
    QVERIFY(!QFileInfo::exists(m_rig->server->root() + QStringLiteral("/zamowienia")));
}

// Under PROT P every data connection is checked against the pin too: a server (or a man in the
// middle) whose data connection shows another certificate, one that the system trusts and that
// names the host, gets not a byte of the order.
void TestTlsOrder::dataConnectionPinned()
{
    const QString pinned = m_tls.selfSignedPem(), other = m_tls.signedPem();
    trustAuthority(true);
    QVERIFY(startRig({QStringLiteral("--tls-cert"), pinned, QStringLiteral("--tls-data-cert"), other,
                      QStringLiteral("--tls-required")},
                     "Tls=required\r\n" + pinLine(pinned).toLatin1(), QStringLiteral("localhost")));
    // The box says that the server could not be verified, not that start.txt was refused.
    const QString box = refusedOrderBox();
    QVERIFY2(box.contains(Unverified) && box.contains(QStringLiteral("Serwer localhost")), qPrintable(box));
    auto sha = [](const QString &pem) {
        return TAsyncSocket::FingerprintText(
            QSslCertificate::fromPath(pem).value(0).digest(QCryptographicHash::Sha256));
    };
    // The control connection was accepted by its pin; the data connection was refused for
    // the pin alone.
    const QString trace = m_rig->trace();
    QVERIFY2(trace.contains(QStringLiteral(", server certificate SHA-256 ") + sha(pinned)), qPrintable(trace));
    QVERIFY2(trace.contains(QStringLiteral("! TLS on the data connection failed - certificate SHA-256 ") + sha(other)
                            + QStringLiteral(" is not the expected ") + sha(pinned) + QLatin1Char('\n')),
             qPrintable(trace));
    QVERIFY(received().contains(QStringLiteral("PROT P")));
    // Nothing of the order reached the server's disk.
    QCOMPARE(QFileInfo(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("start.txt"))).size(), 0);
    QVERIFY(!QFileInfo::exists(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("a.pdf"))));
    QVERIFY(!QFileInfo::exists(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("koniec.txt"))));
}

// A shop hardened its server and did not switch TLS on in the deployment file: the box says
// the server requires encryption, not that the name is wrong.
void TestTlsOrder::serverRequiresTlsWhileOff()
{
    QVERIFY(startRig({QStringLiteral("--tls-cert"), m_tls.selfSignedPem(), QStringLiteral("--tls-required")},
                     "Tls=off\r\n", QStringLiteral("127.0.0.1")));
    const QString text = refusedOrderBox();
    QVERIFY2(text.contains(ServerWantsTls), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("kontakt z drukarnią")));
    QVERIFY(!text.contains(QStringLiteral("nie akceptuje nazwy")));
}

// What hardened servers answer a login in clear text (vsftpd, proftpd, pure-ftpd), and a plain
// refusal that must still blame the password.
void TestTlsOrder::loginRefusalTexts_data()
{
    QTest::addColumn<bool>("atPass");
    QTest::addColumn<QByteArray>("refusal");
    QTest::addColumn<QString>("box");
    QTest::newRow("vsftpd") << false << QByteArray("530 Non-anonymous sessions must use encryption.\r\n")
                            << ServerWantsTls;
    QTest::newRow("proftpd") << false << QByteArray("550 SSL/TLS required on the control channel\r\n")
                             << ServerWantsTls;
    QTest::newRow("pure-ftpd") << false
                               << QByteArray("421 Sorry, cleartext sessions and weak ciphers are not accepted "
                                             "on this server.\r\n"
                                             "Please reconnect using TLS security mechanisms.\r\n")
                               << ServerWantsTls;
    QTest::newRow("at PASS") << true << QByteArray("530 Non-anonymous sessions must use encryption.\r\n")
                             << ServerWantsTls;
    QTest::newRow("wrong password") << true << QByteArray("530 Login incorrect.\r\n")
                                    << QStringLiteral("nie akceptuje hasła");
}

void TestTlsOrder::loginRefusalTexts()
{
    QFETCH(bool, atPass);
    QFETCH(QByteArray, refusal);
    QFETCH(QString, box);
    ScriptedFtpServer scripted;
    QVERIFY(scripted.start());
    if (atPass)
        scripted.reply("331 Password required\r\n");
    if (refusal.startsWith("421"))
        scripted.replyAndClose(refusal);
    else
        scripted.reply(refusal);
    scripted.reply("221 Goodbye\r\n");
    QVERIFY(startRig({}, "Tls=off\r\n", QStringLiteral("127.0.0.1")));
    m_rig->set(TSettings::RowPort, QString::number(scripted.port()));
    const QString text = refusedOrderBox();
    QVERIFY2(text.contains(box), qPrintable(text));
}

void TestTlsOrder::downloadEnd_data()
{
    QTest::addColumn<bool>("closeNotify");
    QTest::newRow("ended by close_notify") << true;
    QTest::newRow("cut off: no close_notify") << false;
}

// The end of a TLS data stream is its close_notify: a stream that just stops may be cut short
// and is a failed download even when the server answers 226.
void TestTlsOrder::downloadEnd()
{
    QFETCH(bool, closeNotify);
#ifdef Q_OS_WIN
    // Wine's Schannel (GnuTLS) takes the peer's close_notify as an empty record and never says
    // SEC_I_CONTEXT_EXPIRED, as Windows does: a stream that ends properly looks cut off there.
    if (closeNotify && ServerBroker::underWine())
        QSKIP("Wine's Schannel does not report the peer's close_notify (SEC_I_CONTEXT_EXPIRED)");
#endif
    PyFtpServer server;
    const QString pem = m_tls.selfSignedPem();
    server.extraArguments = {QStringLiteral("--tls-cert"), pem, QStringLiteral("--tls-required")};
    if (!closeNotify)
        server.extraArguments << QStringLiteral("--tls-no-close-notify");
    QVERIFY(server.start());
    QByteArray data(300000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 256);
    QFile f(server.root() + QStringLiteral("/source.bin"));
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(data) == data.size());
    f.close();
    QTemporaryDir local;

    TFtpFullClient ftp;
    QStringList trace;
    QObject::connect(&ftp, &TCustomFtpCli::display, &ftp, [&trace](const QString &line) { trace << line; });
    ftp.setHostName(QStringLiteral("127.0.0.1"));
    ftp.setPort(QString::number(server.port()));
    ftp.setUserName(server.user());
    ftp.setPassWord(server.password());
    ftp.setSecureMode(ftpSecureExplicitTls);
    ftp.setTlsFingerprint(QSslCertificate::fromPath(pem).value(0).digest(QCryptographicHash::Sha256));
    QVERIFY(ftp.Open() && ftp.User() && ftp.Pass() && ftp.SetBinaryType());
    ftp.setPassiveMode(true);
    ftp.setHostFileName(QStringLiteral("source.bin"));
    ftp.setLocalFileName(local.filePath(QStringLiteral("copy.bin")));
    const bool ok = ftp.RunSync([&ftp] { ftp.GetAsync(); });
    QVERIFY2(ok == closeNotify, qPrintable(trace.join(QLatin1Char('\n'))));
    if (closeNotify) {
        QFile copy(local.filePath(QStringLiteral("copy.bin")));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QVERIFY(copy.readAll() == data);
    } else {
        QCOMPARE(ftp.StepResult(), 426);
        QVERIFY(trace.join(QLatin1Char('\n')).contains(QStringLiteral("truncated")));
    }
}

QTEST_MAIN(TestTlsOrder)
#include "tst_tlsorder.moc"

#pragma once

// What the tests of the order's sender share (tst_ordersender.cpp: whole orders, the file-exists
// answers, "Przerwij", a refused log-in, the listing; tst_ordersend.cpp: the one call that starts
// a send): TOrderSender in this process against a real FTP server (pyftpdlib), its questions
// answered by a script, and what it said recorded.
#include "ftp/FtpClient.h"
#include "order/Delivery.h"
#include "order/OrderSender.h"
#include "platform/CodePage.h"
#include "support/EventLoop.h"
#include "support/PyFtpServer.h"
#include "support/TestFiles.h"
#include "support/OrderTestSupport.h"

#include "order/OrderManifest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <deque>

namespace {
const QString Zamowienia = QStringLiteral("/zamowienia/");
const QString NewDir = QStringLiteral("2010-05-03_14-07"); // the name the fixed clock gives
const QStringList LogIn = {"Connecting", "LoggingInUser", "LoggingInPass", "AskingFeatures", "SettingType", "EnteringRoot"};
} // namespace

// The customer, played by the test: answers the file-exists question from a script (at once, or
// later from the event loop as a window does) and keeps the error texts.
class ScriptedQuestions : public TOrderQuestions
{
public:
    explicit ScriptedQuestions(TOrderSender &sender) : m_sender(sender) {}

    void AskFileExists(const QString &name, qint64 serverSize, qint64 localSize) override
    {
        asked << QStringLiteral("%1|%2|%3").arg(name).arg(serverSize).arg(localSize);
        if (answers.empty())
            return; // nobody answers: the test acts while the question is open
        const TExistsChoice choice = answers.front();
        answers.pop_front();
        if (later)
            QTimer::singleShot(0, &m_sender, [this, choice] { m_sender.AnswerFileExists(choice); });
        else
            m_sender.AnswerFileExists(choice);
    }
    void ShowError(const QString &text) override
    {
        errors << text;
        m_sender.ErrorShown();
    }

    std::deque<TExistsChoice> answers;
    bool later = false;
    QStringList asked;  // "name|server size|local size"
    QStringList errors;

private:
    TOrderSender &m_sender;
};


class OrderSenderTestFixture : public QObject
{
protected:
    void initTestCase();
    void init();
    void cleanup();

    QString makeFile(const QString &name, qint64 size);
    QString serverPath(const QString &dir, const QString &name = QString()) const;
    bool putOnServer(const QString &dir, const QString &name, const QByteArray &data);
    QStringList serverFiles(const QString &dir) const;
    // The uploads of the order's files that the server completed: "STOR name bytes" or
    // "APPE name bytes", from its log.
    QStringList fileUploads();
    TSettings settings() const;
    // Starts `order` (which takes the states and the directory) and waits until the session has
    // ended.
    void send(TOrder &order, const TSettings &settings);

    QTemporaryDir m_deployment;
    std::unique_ptr<PyFtpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_local;
    TStoredOwedEndMarkers m_owedEndMarkers; // the program's record, in the test's own home
    std::unique_ptr<TOrderSender> m_sender;
    std::unique_ptr<ScriptedQuestions> m_questions;
    QStringList m_events;   // the states entered, and "name: state text" as entries change
    QStringList m_statuses; // the status texts, a repeated one once
    QStringList m_dirsEntered;
    int m_finished = 0;
};

inline void OrderSenderTestFixture::initTestCase()
{
    // No reconnection unless a test asks for it: a failure shows its error path at once.
    QVERIFY(useDeploymentFile(m_deployment, "InternalAddress=10.0.0.7\r\nCodePage=windows-1250\r\nRetries=0\r\n"));
}

inline void OrderSenderTestFixture::init()
{
    // Each test is an order of its own: what an earlier one left of the same directory's
    // records (kept between runs, as a continued order needs) is not this one's.
    TDeliveryStore::Forget(NewDir);
    m_server = std::make_unique<PyFtpServer>();
    m_server->extraArguments = QStringList{QStringLiteral("--log-commands")};
    QVERIFY2(m_server->start(), qPrintable(m_server->serverOutput()));
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_local->isValid());
    m_sender = std::make_unique<TOrderSender>();
    m_sender->setOwedEndMarkers(&m_owedEndMarkers);
    m_sender->CurrentTime = [] { return QDateTime(QDate(2010, 5, 3), QTime(14, 7, 41)); };
    m_questions = std::make_unique<ScriptedQuestions>(*m_sender);
    m_sender->setQuestions(m_questions.get());
    m_events.clear();
    m_statuses.clear();
    m_dirsEntered.clear();
    m_finished = 0;
    TOrderSender *sender = m_sender.get();
    connect(sender, &TOrderSender::stateChanged, this, [this](TOrderSender::State, TOrderSender::State to) {
        m_events << TOrderSender::StateName(to);
    });
    connect(sender, &TOrderSender::entryChanged, this, [this, sender](int index) {
        const TOrderEntry &entry = sender->Order().Entries.at(index);
        m_events << FileNamePart(entry.Path) + QStringLiteral(": ") + FileStateText[entry.State];
    });
    connect(sender, &TOrderSender::status, this, [this](const QString &text) {
        if (m_statuses.isEmpty() || m_statuses.last() != text)
            m_statuses << text;
    });
    connect(sender, &TOrderSender::orderDirEntered, this, [this](const QString &name) { m_dirsEntered << name; });
    connect(sender, &TOrderSender::finished, this, [this] { ++m_finished; });
}

inline void OrderSenderTestFixture::cleanup()
{
    m_sender.reset();
    m_questions.reset();
    m_server.reset();
    m_local.reset();
}

inline QString OrderSenderTestFixture::makeFile(const QString &name, qint64 size)
{
    return makeVariedFile(m_local->filePath(name), size, quint32(qHash(name)));
}


inline QString OrderSenderTestFixture::serverPath(const QString &dir, const QString &name) const
{
    const QString path = m_server->root() + Zamowienia + dir;
    return name.isEmpty() ? path : path + QLatin1Char('/') + name;
}

inline bool OrderSenderTestFixture::putOnServer(const QString &dir, const QString &name, const QByteArray &data)
{
    QDir().mkpath(serverPath(dir));
    QFile f(serverPath(dir, name));
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

inline QStringList OrderSenderTestFixture::serverFiles(const QString &dir) const
{
    return QDir(serverPath(dir)).entryList(QDir::Files, QDir::Name);
}

inline QStringList OrderSenderTestFixture::fileUploads()
{
    static const QRegularExpression done(QStringLiteral("\\] (STOR|APPE) .*/([^/]*) completed=1 bytes=(\\d+)"));
    QStringList uploads;
    for (const QString &line : m_server->log().split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = done.match(line);
        if (m.hasMatch() && m.captured(2) != QLatin1String("start.txt") && m.captured(2) != QLatin1String("koniec.txt"))
            uploads << m.captured(1) + QLatin1Char(' ') + m.captured(2) + QLatin1Char(' ') + m.captured(3);
    }
    return uploads;
}

inline TSettings OrderSenderTestFixture::settings() const
{
    TSettings s = TSettings::Defaults();
    s.Company = QStringLiteral("Drukarnia Żółw");
    s.Email = QStringLiteral("zlecenia@zolw.pl");
    s.Ftp1 = QStringLiteral("127.0.0.1");
    s.Ftp2 = QStringLiteral("127.0.0.1");
    s.Port = QString::number(m_server->port());
    s.Login = m_server->user();
    s.Password = m_server->password();
    s.InternalAddress = QStringLiteral("10.0.0.7");
    return s;
}

inline void OrderSenderTestFixture::send(TOrder &order, const TSettings &settings)
{
    QCOMPARE(m_sender->Send(order, settings), QString());
    QTRY_VERIFY_WITH_TIMEOUT(m_sender->Ended(), 60000);
    QCOMPARE(m_finished, 1);
    QVERIFY(!m_sender->Ftp()->ControlSocketOpen());
}

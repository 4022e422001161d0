#pragma once

// What the tests of the program's command line share (tst_sendcommand.cpp: orders sent by
// `zvp --send`; tst_commandline.cpp: the command line itself, progress and figures): the program
// run from a copy beside a deployment file of the test's, a real FTP server (pyftpdlib), the
// user's settings store of the test's own, and a list file to send.
#include "cli/CommandLine.h"
#include "support/PyFtpServer.h"
#include "support/TempSettings.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QMap>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <stdlib.h>
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

#include <vector>

namespace {
#ifdef Q_OS_WIN
const QString ProgramName = QStringLiteral("zvp.exe");
#else
const QString ProgramName = QStringLiteral("zvp");
#endif
const QString BuiltProgram = QStringLiteral(ZVP_BINARY_DIR "/") + ProgramName;
const QString KeptDir = QStringLiteral("2010-05-03_14-07");
} // namespace

class SendCommandTestFixture : public QObject
{
protected:
    void initTestCase();
    void init();
    void cleanup();

    // The deployment file beside the program's copy: [Deployment] and `lines`.
    void setDeployment(const QByteArray &lines);
    // Makes the file and returns its path as the system writes it (on Windows with backslashes),
    // as the lists the program writes hold it and its messages show it.
    QString makeFile(const QString &name, qint64 size);
    // What the program wrote to a stream, as text with LF line ends: on Windows a file or a pipe
    // gets CR LF, and a line ending otherwise (a lone CR, a lone LF) is kept as it is.
    static QString programText(const QByteArray &bytes);
    QString serverPath(const QString &dir, const QString &name = QString()) const;
    void writeList(const QString &dir, const QStringList &lines);
    QStringList listLines() const;
    // Runs the program with `arguments` and returns its exit status (-1: it did not end).
    int run(const QStringList &arguments);
    void startProgram(const QStringList &arguments);

    std::unique_ptr<TempSettings> m_settings;
    QTemporaryDir m_programDir;
    QString m_program;
    std::unique_ptr<PyFtpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<QProcess> m_process;
    QString m_list;
    QString m_errors; // what the program wrote to standard error
    QMap<QString, QString> m_locale; // the locale variables of the next run ("": unset)
    int m_stderrFd = -1;             // >= 0: the next run's standard error (a terminal)
};

inline void SendCommandTestFixture::initTestCase()
{
    QVERIFY2(QFileInfo(BuiltProgram).isExecutable(), qPrintable(BuiltProgram));
    m_settings = std::make_unique<TempSettings>();
    QVERIFY(m_settings->isValid());
    // The program reads the deployment file beside itself: a copy of it gets the test's own.
    QVERIFY(m_programDir.isValid());
    m_program = m_programDir.filePath(ProgramName);
    QVERIFY(QFile::copy(BuiltProgram, m_program));
}

inline void SendCommandTestFixture::setDeployment(const QByteArray &lines)
{
    QVERIFY(writeBytes(m_programDir.filePath(QStringLiteral("zvp.ini")), "[Deployment]\r\n" + lines));
}

inline void SendCommandTestFixture::init()
{
    m_settings->clear();
    // No reconnection unless a test asks for it.
    setDeployment("Retries=0\r\n");
    m_server = std::make_unique<PyFtpServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->serverOutput()));
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_local->isValid());
    m_list = QDir::toNativeSeparators(m_local->filePath(QStringLiteral("zestaw.zvk")));
    // The program reads the same store as the windows: the customer's details and the server.
    m_settings->store({{"Firma", "Drukarnia Żółw"}, {"Email", "zlecenia@zolw.pl"},
                       {"Ftp1", "127.0.0.1"}, {"Ftp2", "127.0.0.1"}, {"Login", m_server->user()},
                       {"Pass", m_server->password()}, {"Port", QString::number(m_server->port())}});
}

inline void SendCommandTestFixture::cleanup()
{
    if (m_process) {
        m_process->kill();
        m_process->waitForFinished();
        m_process.reset();
    }
    m_server.reset();
    m_local.reset();
}

inline QString SendCommandTestFixture::makeFile(const QString &name, qint64 size)
{
    return QDir::toNativeSeparators(makeVariedFile(m_local->filePath(name), size, quint32(qHash(name))));
}

inline QString SendCommandTestFixture::programText(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
#ifdef Q_OS_WIN
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return text;
}


inline QString SendCommandTestFixture::serverPath(const QString &dir, const QString &name) const
{
    QString p = m_server->root() + QStringLiteral("/zamowienia/") + dir;
    return name.isEmpty() ? p : p + QLatin1Char('/') + name;
}

inline void SendCommandTestFixture::writeList(const QString &dir, const QStringList &lines)
{
    QFile f(m_list);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(dir.toLatin1() + "\r\n");
    for (const QString &line : lines)
        f.write(QFile::encodeName(line) + "\r\n");
}

inline QStringList SendCommandTestFixture::listLines() const
{
    QStringList lines = QString::fromLocal8Bit(fileContents(m_list)).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

inline void SendCommandTestFixture::startProgram(const QStringList &arguments)
{
    m_errors.clear();
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(m_program);
    m_process->setArguments(arguments);
    // No display at all: the program must not need one to send.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // The user's settings store of the program is the test's own.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QFileInfo(m_settings->settingsFolder()).absolutePath());
    for (auto it = m_locale.cbegin(); it != m_locale.cend(); ++it) {
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    m_process->setProcessEnvironment(env);
#ifndef Q_OS_WIN
    if (m_stderrFd >= 0) {
        const int fd = m_stderrFd;
        m_process->setChildProcessModifier([fd] { ::dup2(fd, 2); });
    }
#endif
    m_process->start();
}

inline int SendCommandTestFixture::run(const QStringList &arguments)
{
    startProgram(arguments);
    const bool ended = m_process->waitForFinished(120000);
    m_errors = programText(m_process->readAllStandardError());
    const int status = ended && m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    m_process.reset();
    return status;
}

// ---- The whole order ------------------------------------------------------------------------

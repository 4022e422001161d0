#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

// A plain FTP control connection for the tests of the test servers themselves: one command at a
// time, and every reply with its lines exactly as the server sent them (a multi-line reply
// whole), so that a test can check a server's words, not the engine's reading of them. Uploads
// over passive mode (PASV). Names and lines are Latin-1; loopback only.
class FtpLineClient
{
public:
    // Connects to 127.0.0.1:`port` and reads the greeting; false when none came.
    bool connectTo(quint16 port);
    // USER, PASS and TYPE I; false unless each was accepted.
    bool logIn(const QString &user, const QString &password);

    // Writes `line` and returns the reply's lines (empty when the connection closed or no
    // complete reply came within `ms`).
    QStringList command(const QString &line, int ms = 15000);
    // The next reply, without writing anything.
    QStringList reply(int ms = 15000);
    // The reply code of `reply` (its last line), 0 for none.
    static int code(const QStringList &reply);

    // Sends `data` as `verb` (STOR, APPE) `name` over a passive data connection and returns the
    // last reply: a refusal of PASV or of the command, or the one after the data connection was
    // closed (226, 452, ...). A data connection that the server closes early ends the sending.
    QStringList store(const QString &name, const QByteArray &data, const QString &verb = QStringLiteral("STOR"));

    // Whether the server has closed the control connection (within `ms`).
    bool closedByServer(int ms = 10000);
    // Every line written ("> ...") and read ("< ...") so far.
    QStringList transcript;

private:
    // A line without its CR LF, or a null string when none came within `ms`.
    QString readLine(int ms);

    QTcpSocket m_socket;
};

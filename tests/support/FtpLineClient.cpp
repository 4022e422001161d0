/*
 * Speaks FTP over blocking sockets, using the waitFor functions, so the caller needs no running
 * event loop. connectTo() must come first, because it consumes the greeting that would otherwise
 * be taken for the first command's reply. After that, command() writes a line and reply() gathers
 * the answer through readLine(), both adding to the shared transcript; store() builds on them and
 * opens a second socket for the data.
 */
#include "support/FtpLineClient.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

namespace {
// Whether `line` is the last line of a reply: "ddd text" (RFC 959, 4.2).
bool endsReply(const QString &line, const QString &firstCode)
{
    // For firstCode "226", both "226 Done" and a bare "226" end the reply; "226-more" and "250
    // Done" do not.
    return line.size() >= 3 && line.left(3) == firstCode && (line.size() == 3 || line.at(3) == u' ');
}
} // namespace

bool FtpLineClient::connectTo(quint16 port)
{
    m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!m_socket.waitForConnected(10000))
        return false;
    return code(reply()) == 220;
}

bool FtpLineClient::logIn(const QString &user, const QString &password)
{
    const int u = code(command(QStringLiteral("USER ") + user));
    // 230 here means that the user is logged in without a password, so PASS is skipped.
    if (u != 331 && u != 230)
        return false;
    if (u == 331 && code(command(QStringLiteral("PASS ") + password)) != 230)
        return false;
    return code(command(QStringLiteral("TYPE I"))) == 200;
}

QString FtpLineClient::readLine(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!m_socket.canReadLine()) {
        if (m_socket.state() != QAbstractSocket::ConnectedState && m_socket.bytesAvailable() == 0)
            return QString();
        // The wait also fails when the connection closes, so a complete line that is already
        // buffered is still taken. The nested call returns at once, as canReadLine() is true.
        if (deadline.hasExpired() || !m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return m_socket.canReadLine() ? readLine(0) : QString();
    }
    QByteArray line = m_socket.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    const QString text = QString::fromLatin1(line);
    transcript << QStringLiteral("< ") + text;
    return text;
}

QStringList FtpLineClient::reply(int ms)
{
    // One deadline covers the whole reply, so a server sending its lines slowly cannot extend the
    // wait with each one.
    QDeadlineTimer deadline(ms);
    QStringList lines;
    const QString first = readLine(ms);
    if (first.isNull())
        return lines;
    lines << first;
    if (first.size() < 4 || first.at(3) != u'-')
        return lines;
    const QString firstCode = first.left(3);
    while (true) {
        const QString next = readLine(int(qMax<qint64>(1, deadline.remainingTime())));
        // An unfinished multi-line reply is dropped whole, though its lines stay in the
        // transcript.
        if (next.isNull())
            return {};
        lines << next;
        if (endsReply(next, firstCode))
            return lines;
    }
}

QStringList FtpLineClient::command(const QString &line, int ms)
{
    transcript << QStringLiteral("> ") + line;
    m_socket.write(line.toLatin1() + "\r\n");
    // waitForBytesWritten() also returns false when nothing is left to write, so only bytes still
    // pending count as a failure.
    if (!m_socket.waitForBytesWritten(ms) && m_socket.bytesToWrite() > 0)
        return {};
    return reply(ms);
}

int FtpLineClient::code(const QStringList &reply)
{
    if (reply.isEmpty())
        return 0;
    bool ok = false;
    const int c = reply.last().left(3).toInt(&ok);
    return ok ? c : 0;
}

QStringList FtpLineClient::store(const QString &name, const QByteArray &data, const QString &verb)
{
    const QStringList pasv = command(QStringLiteral("PASV"));
    const auto m = QRegularExpression(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"))
                       .match(pasv.value(0));
    if (code(pasv) != 227 || !m.hasMatch())
        return pasv;
    QTcpSocket dataSocket;
    // The last two numbers form the port: 195,80 gives 195 * 256 + 80 = 50000. The address in the
    // reply is ignored in favour of loopback.
    dataSocket.connectToHost(QHostAddress(QHostAddress::LocalHost),
                             quint16(m.captured(5).toUInt() * 256 + m.captured(6).toUInt()));
    if (!dataSocket.waitForConnected(10000))
        return {QStringLiteral("(no data connection: %1)").arg(dataSocket.errorString())};
    const QStringList started = command(verb + u' ' + name);
    if (code(started) != 150 && code(started) != 125)
        return started;
    // In blocks, so that a server that closes the data connection early stops the sending.
    for (qsizetype at = 0; at < data.size() && dataSocket.state() == QAbstractSocket::ConnectedState;) {
        const qint64 n = dataSocket.write(data.constData() + at, qMin<qsizetype>(65536, data.size() - at));
        if (n <= 0)
            break;
        at += n;
        // Each block is drained before the next is written, so a close by the server is noticed
        // between blocks.
        while (dataSocket.bytesToWrite() > 0 && dataSocket.state() == QAbstractSocket::ConnectedState) {
            if (!dataSocket.waitForBytesWritten(10000))
                break;
        }
    }
    // Closing the data connection marks the end of the file, so it must precede the wait for the
    // final reply.
    if (dataSocket.state() == QAbstractSocket::ConnectedState) {
        dataSocket.disconnectFromHost();
        if (dataSocket.state() != QAbstractSocket::UnconnectedState)
            dataSocket.waitForDisconnected(10000);
    }
    return reply();
}

bool FtpLineClient::closedByServer(int ms)
{
    QDeadlineTimer deadline(ms);
    while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        // Whatever arrives here is discarded and does not reach the transcript.
        m_socket.readAll();
    }
    return m_socket.state() != QAbstractSocket::ConnectedState;
}

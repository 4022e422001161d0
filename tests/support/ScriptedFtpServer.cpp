/*
 * Plays the server side of an FTP session from a queue of prepared actions. Bytes from the control
 * socket are collected into lines, and each complete line takes the front action off the queue and
 * runs it, so replies have to be queued before their command arrives. Actions may open a data
 * connection in either direction, whose bytes pile up in one buffer. The sockets are held in
 * guarded pointers that turn null once a socket is deleted, and sending or closing then does
 * nothing. Progress depends on a running Qt event loop.
 */
#include "support/ScriptedFtpServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "support/SocketOptions.h"

ScriptedFtpServer::ScriptedFtpServer(QObject *parent) : QObject(parent)
{
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &ScriptedFtpServer::onNewControl);
}

ScriptedFtpServer::~ScriptedFtpServer()
{
    if (m_control)
        m_control->abort();
    if (m_data)
        m_data->abort();
}

bool ScriptedFtpServer::start(const QHostAddress &address)
{
    m_address = address;
    return m_server->listen(address, 0);
}

quint16 ScriptedFtpServer::port() const
{
    return m_server->serverPort();
}

void ScriptedFtpServer::reply(const QByteArray &bytes)
{
    m_script.push_back([this, bytes](const QByteArray &) { send(bytes); });
}

void ScriptedFtpServer::replyPackets(const QList<QByteArray> &packets)
{
    m_script.push_back([this, packets](const QByteArray &) { sendPackets(packets); });
}

void ScriptedFtpServer::silent()
{
    // The entry uses up its command without an answer, which keeps the later entries lined up with
    // the commands they are meant for.
    m_script.push_back([](const QByteArray &) {});
}

void ScriptedFtpServer::replyAndClose(const QByteArray &bytes)
{
    m_script.push_back([this, bytes](const QByteArray &) {
        if (!bytes.isEmpty())
            send(bytes);
        closeControl();
    });
}

void ScriptedFtpServer::then(const Action &action)
{
    m_script.push_back(action);
}

void ScriptedFtpServer::passive()
{
    then([this](const QByteArray &) { send(passiveReply()); });
}

void ScriptedFtpServer::onceDataFlows(const std::function<void()> &act)
{
    auto *poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll, act] {
        // m_dataReceived is not emptied between data connections: bytes from an earlier one make
        // `act` run at the first tick.
        if (m_dataReceived.isEmpty())
            return;
        poll->deleteLater();
        act();
    });
    poll->start(1);
}

void ScriptedFtpServer::login()
{
    reply("331 Password required\r\n");
    reply("230 Logged in\r\n");
}

QStringList ScriptedFtpServer::commands() const
{
    QStringList lines;
    // A last line still without its LF is listed too: "USER a\r\nPA" gives "USER a" and "PA".
    for (const QByteArray &l : m_transcript.split('\n'))
        if (!l.isEmpty())
            lines << QString::fromLatin1(l.endsWith('\r') ? l.chopped(1) : l);
    return lines;
}

void ScriptedFtpServer::send(const QByteArray &bytes)
{
    if (m_control) {
        m_control->write(bytes);
        m_control->flush();
    }
}

// Each packet leaves on its own after a pause, so the client receives them in separate reads.
void ScriptedFtpServer::sendPackets(const QList<QByteArray> &packets, int gapMs)
{
    int delay = 0;
    for (const QByteArray &p : packets) {
        // With the default gap three packets leave at 0, 30 and 60 ms, each on whatever control
        // connection exists by then.
        QTimer::singleShot(delay, this, [this, p] { send(p); });
        delay += gapMs;
    }
}

void ScriptedFtpServer::closeControl()
{
    if (m_control) {
        m_control->flush();
        m_control->disconnectFromHost();
    }
}

void ScriptedFtpServer::resetControl()
{
    resetSocket(m_control);
}

void ScriptedFtpServer::sendAllAndClose(const QByteArray &bytes)
{
    if (!m_control)
        return;
    // Set before writing, since flush() passes on just what the kernel's buffer accepts and the
    // rest would wait for the event loop.
    m_control->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, int(2 * bytes.size()));
    send(bytes);
    closeControl();
}

bool ScriptedFtpServer::controlConnected() const
{
    if (!m_control || m_control->state() != QAbstractSocket::ConnectedState)
        return false;
#ifdef Q_OS_WIN
    // Under Wine the client's close (its FIN or its reset) at times never reaches Qt's socket,
    // which stays connected for good while the system already reads the end of the stream:
    // the system is asked as well.
    if (m_control->bytesAvailable() == 0 && !SocketOptions::peerOpen(m_control->socketDescriptor()))
        return false;
#endif
    return true;
}

void ScriptedFtpServer::onNewControl()
{
    while (QTcpSocket *s = m_server->nextPendingConnection()) {
#ifdef Q_OS_WIN
        if (m_control && !controlConnected()) { // the client before has gone (see controlConnected)
            m_control->abort();
            m_control->deleteLater();
            m_control = nullptr;
        }
#endif
        if (m_control) { // one client at a time
            s->abort();
            s->deleteLater();
            continue;
        }
        ++m_controlConnections;
        m_control = s;
        // Each reply leaves when it is sent, not held back until the client acknowledges the
        // one before (what a test sends is in the client's socket once send() returns).
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Half a line left by an earlier client must not be joined to this one's first command;
        // the transcript and the script carry on.
        m_pendingLine.clear();
        connect(s, &QTcpSocket::readyRead, this, &ScriptedFtpServer::onControlReadyRead);
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        if (greeting.size() == 1)
            send(greeting.first());
        else
            sendPackets(greeting);
    }
}

void ScriptedFtpServer::onControlReadyRead()
{
    const QByteArray bytes = m_control->readAll();
    m_transcript += bytes;
    // A command may arrive in pieces, or several at once: "PA" and then "SS x\r\n" give the single
    // line "PASS x".
    m_pendingLine += bytes;
    qsizetype nl;
    while ((nl = m_pendingLine.indexOf('\n')) >= 0) {
        QByteArray line = m_pendingLine.left(nl);
        m_pendingLine.remove(0, nl + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (m_script.empty())
            continue; // an unscripted command gets no answer
        // Taken off the queue before it runs, so an action may add further entries itself.
        Action a = m_script.front();
        m_script.pop_front();
        a(line);
    }
}

// ---- Data connection ---------------------------------------------------------------------

void ScriptedFtpServer::listenForData()
{
    if (!m_dataServer) {
        m_dataServer = new QTcpServer(this);
        connect(m_dataServer, &QTcpServer::newConnection, this, &ScriptedFtpServer::onNewData);
    }
    // After stopDataListening() the same server object listens again here, on a port the system
    // picks anew.
    if (!m_dataServer->isListening())
        m_dataServer->listen(m_address, 0);
}

QByteArray ScriptedFtpServer::extendedPassiveReply()
{
    listenForData();
    return "229 Entering Extended Passive Mode (|||" + QByteArray::number(m_dataServer->serverPort()) + "|)\r\n";
}

QByteArray ScriptedFtpServer::passiveReply(const QByteArray &host)
{
    listenForData();
    const quint16 p = m_dataServer->serverPort();
    // Port 50000 is written as 195,80, since 195 * 256 + 80 = 50000; `host` is text for the reply
    // and does not change where the server listens.
    return "227 Entering Passive Mode (" + host + ',' + QByteArray::number(p / 256) + ','
           + QByteArray::number(p % 256) + ")\r\n";
}

quint16 ScriptedFtpServer::dataPort() const
{
    return m_dataServer ? m_dataServer->serverPort() : 0;
}

void ScriptedFtpServer::stopDataListening()
{
    if (m_dataServer)
        m_dataServer->close();
}

bool ScriptedFtpServer::connectForPort(const QByteArray &portCommand)
{
    const QList<QByteArray> f = portCommand.mid(portCommand.indexOf(' ') + 1).split(',');
    if (f.size() != 6)
        return false;
    const QString host = QString::fromLatin1(f[0] + '.' + f[1] + '.' + f[2] + '.' + f[3]);
    const quint16 p = quint16(f[4].toInt() * 256 + f[5].toInt());
    auto *s = new QTcpSocket(this);
    wireData(s);
    connect(s, &QTcpSocket::connected, this, [this] {
        ++m_dataConnections;
        if (onDataConnected)
            onDataConnected();
    });
    s->connectToHost(QHostAddress(host), p);
    return true;
}

void ScriptedFtpServer::onNewData()
{
    while (QTcpSocket *s = m_dataServer->nextPendingConnection()) {
        ++m_dataConnections;
        wireData(s);
        if (onDataConnected)
            onDataConnected();
    }
}

void ScriptedFtpServer::wireData(QTcpSocket *s)
{
    // m_dataReceived is left as it is, so it and dataReadLimit count over the data connections
    // together.
    m_data = s;
    m_dataEof = false;
    if (dataReadLimit >= 0 || dataReadChunk > 0) {
        // What the test does not read stays in the kernel, so the client's sending stalls.
        s->setReadBufferSize(65536);
    }
    if (dataReadChunk > 0) {
        auto *slow = new QTimer(s);
        connect(slow, &QTimer::timeout, s, [this, s] { readData(s, dataReadChunk); });
        slow->start(dataReadGapMs);
    } else {
        connect(s, &QTcpSocket::readyRead, this, [this, s] { readData(s, s->bytesAvailable()); });
    }
    connect(s, &QTcpSocket::disconnected, this, [this, s] {
        // What Qt has already buffered is added even past dataReadLimit, so the recorded size can
        // exceed the limit once the connection ends.
        m_dataReceived += s->readAll();
        m_dataEof = true;
        if (onDataEof)
            onDataEof();
    });
}

void ScriptedFtpServer::readData(QTcpSocket *s, qint64 most)
{
    // With a limit of 1000 and 900 bytes held, 500 available bytes are cut to 100; at the limit
    // nothing more is read.
    if (dataReadLimit >= 0)
        most = qMin(most, dataReadLimit - m_dataReceived.size());
    if (most > 0)
        m_dataReceived += s->read(most);
}

bool ScriptedFtpServer::dataConnected() const
{
    return m_data && m_data->state() == QAbstractSocket::ConnectedState;
}

void ScriptedFtpServer::sendData(const QByteArray &bytes)
{
    if (m_data) {
        m_data->write(bytes);
        m_data->flush();
    }
}

qint64 ScriptedFtpServer::dataPending() const
{
    // Qt's own queue alone: bytes already handed to the kernel no longer count, even if the client
    // has not read them.
    return m_data ? m_data->bytesToWrite() : 0;
}

// Tops up the queue from a timer, so that the event loop keeps running between rounds. With a
// 1000-byte chunk and 3500 bytes queued one more is written, giving 4500, and writing stops. The
// flood stays with the socket it was given and ends when that one disconnects.
static void flood(QObject *owner, QPointer<QTcpSocket> s, const QByteArray &chunk)
{
    auto *timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner, [timer, s, chunk] {
        if (!s || s->state() != QAbstractSocket::ConnectedState) {
            timer->deleteLater();
            return;
        }
        while (s->bytesToWrite() < 4 * chunk.size())
            s->write(chunk);
    });
    timer->start(1);
}

void ScriptedFtpServer::floodData(const QByteArray &chunk)
{
    flood(this, m_data, chunk);
}

void ScriptedFtpServer::floodControl(const QByteArray &chunk)
{
    flood(this, m_control, chunk);
}

void ScriptedFtpServer::closeData()
{
    if (m_data) {
        m_data->flush();
        m_data->disconnectFromHost();
    }
}

void ScriptedFtpServer::resetData()
{
    resetSocket(m_data);
}

void ScriptedFtpServer::resetSocket(QTcpSocket *s)
{
    if (!s)
        return;
    // No lingering: closing sends a reset at once.
    SocketOptions::resetOnClose(s->socketDescriptor());
    // abort() gives up the descriptor, so the option must be set before it.
    s->abort();
}

bool ScriptedFtpServer::dataLetGo() const
{
    const qintptr fd = m_data ? m_data->socketDescriptor() : -1;
    // No data connection yet, or one Qt has closed already, counts as let go.
    if (fd < 0)
        return true;
    return !SocketOptions::peerOpen(fd);
}

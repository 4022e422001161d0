// The stall watchdog: a running request that waits for the server while nothing moves for
// StallTimeout ends with an error instead of waiting for ever. What counts as moving depends on
// what is awaited: while a transfer's data flows, only bytes on the data connection count (a
// server that chatters on the control connection while it no longer reads the data is stuck);
// otherwise any byte from the server on the control connection counts, so a slow server that
// keeps sending is never cut.
#include "ftp/FtpClient.h"

#include "platform/AsyncSocket.h"


void TCustomFtpCli::Activity()
{
    m_lastActivity = Tick();
    if (m_stallTimeout <= 0)
        return;
    if (!m_stallTimer.isActive()) {
        m_lastDataBuffered = -1;
        m_stallTimer.setInterval(qBound(10, m_stallTimeout / 4, 1000));
        m_stallTimer.start();
    }
}

// The data of a transfer flows: the go-ahead came and the data connection has not ended yet
// (after an upload's last byte has been handed over it still moves until the server has
// acknowledged it).
bool TCustomFtpCli::InDataPhase() const
{
    if (m_transferStep < TransferStep::GoAhead || m_dataSocket->State() != wsConnected)
        return false;
    return Downloading() ? m_dataLink != DataLink::Closed : m_dataLink == DataLink::Open;
}

void TCustomFtpCli::StallTick()
{
    if (m_stallTimeout <= 0 || !RequestRunning()) {
        m_stallTimer.stop();
        return;
    }
    if (InDataPhase()) {
        // On a slow link a block leaves bit by bit, without a data-sent event for a long time:
        // every byte the server acknowledges counts.
        const qint64 buffered = m_dataSocket->UnacknowledgedByteCount();
        if (buffered != m_lastDataBuffered) {
            m_lastDataBuffered = buffered;
            m_lastActivity = Tick();
            return;
        }
    }
    if (qint64(quint32(Tick() - m_lastActivity)) < m_stallTimeout)
        return;
    Stalled();
}

QString TCustomFtpCli::AwaitedText() const
{
    switch (m_engineState) {
    case ftpStResolving:
        return QStringLiteral("no address for ") + m_hostName;
    case ftpStAwaitGreeting:
        return m_controlConnected ? QStringLiteral("no greeting from the server")
                                  : QStringLiteral("no connection to the server");
    default:
        break;
    }
    if (InDataPhase() && !(m_endOfDataSent && m_dataSocket->UnacknowledgedByteCount() == 0))
        return QStringLiteral("no byte moved on the data connection");
    if (m_engineState == ftpStPassiveReply || (m_dataSocket->State() == wsConnecting))
        return QStringLiteral("no data connection");
    return QStringLiteral("no reply to ") + m_lastCommand;
}

void TCustomFtpCli::Stalled()
{
    const QString seconds = QString::number(m_stallTimeout / 1000.0);
    NoteFailure(426, QStringLiteral("426 Timeout: ") + AwaitedText() + QStringLiteral(" within ") + seconds + QStringLiteral(" s"));
    Display(QStringLiteral("! ") + m_lastReplyLine);
    m_stallTimer.stop();
    // The answer to a command written with PASV never came: the path lost it.
    if (SilenceOnThePath()) {
        FailPipelined(426);
        return;
    }
    // Nothing of the request runs on, and nothing the server may still send is read: a late
    // answer must not be taken for the answer to a later command.
    SetFailure(ftpFailStalled);
    DropSession();
    FinishRequest(426);
}

// The sender's reconnection: a send that lost its connection (reset, closed, silent, a server
// that is busy or whose replies no longer match the commands) reconnects by itself after a wait
// and continues where it stopped, in the same order directory; the file on its way is resumed
// from the size the server holds. What a reconnection cannot mend (a refused login, name or
// file, a local file problem, a question for the customer) ends the send at once, as before.
//
// Two commands written together (PASV with STOR) that the path to the server does not take are
// mended differently: at once, without counting as a failure, one command at a time from then on
// and in every later send to that server on this computer. So is a path on which EPSV (or the
// FEAT that offers it) comes to nothing: PASV from then on.
#include "order/OrderSender.h"

#include "ftp/FtpClient.h"

#include <QBuffer>
#include <QStringList>

// ---- What a failure leaves to mend ------------------------------------------------------------

TOrderSender::Mend TOrderSender::WhatMends(quint16 err) const
{
    if (m_timedOut || m_refusedUnconnected)
        return Mend::Reconnect; // cut by the sender's own watch, or the connection was gone
    switch (m_ftp->LastFailure()) {
    case ftpFailPipeline:
        return Mend::OneCommandAtATime;
    case ftpFailExtendedPassive:
        return Mend::PlainPassive;
    case ftpFailConnection:
    case ftpFailStalled:
    case ftpFailOutOfStep:
        return Mend::Reconnect;
    case ftpFailRefused:
        // RFC 959: 421 the service closes the connection; 425 the data connection could not be
        // opened; 426 it was closed and the transfer aborted. Each is over once reconnected.
        if (err == 421 || err == 425 || err == 426)
            return Mend::Reconnect;
        // 450 the file is busy, 451 a local error of the server, 452 no room for now: transient
        // (4xx), to be tried again after a wait, the file continued from the size the server holds.
        if ((err == 450 || err == 451 || err == 452)
            && (m_state == State::SendingManifest || m_state == State::Uploading || m_state == State::SendingEndMarker))
            return Mend::Reconnect;
        return Mend::Nothing;
    default:
        return Mend::Nothing;
    }
}

int TOrderSender::RetryWaitMs(int first, int attempt)
{
    static const int factors[] = {1, 3, 6, 12, 24};
    const int i = qBound(1, attempt, 5) - 1;
    return int(qMin<qint64>(qint64(first) * factors[i], 24 * 3600 * 1000));
}

// The order moved forward: the server has shown that it holds more of it than ever before in
// this send (a file whole, a longer part of one), which what the program sent cannot prove. The
// attempts count again from the start. A send that keeps losing its connection but keeps moving
// finishes; one that no longer moves gives up after Retries. Every reconnection, fallbacks
// included, also counts towards MaxReconnections, whatever moved.
void TOrderSender::ProgressMade()
{
    m_failuresInARow = 0;
    m_lastBreak.clear();
}

int TOrderSender::MaxReconnections() const
{
    const qint64 objects = (m_order ? m_order->Entries.size() : 0) + 2;
    return int(qBound<qint64>(10, qint64(qMax(1, m_settings.Retries)) * (objects + 1) + 2, qint64(10000)));
}

// A server that breaks the protocol (a reply that does not fit its command, a passive reply that
// cannot be read, a reply line too long) twice in a row in the same way at the same step does so
// by its nature: no wait mends it.
bool TOrderSender::BrokenAgain()
{
    if (!m_ftp->ProtocolViolated() || m_timedOut) {
        m_lastBreak.clear();
        return false;
    }
    const QString brk = StateName(m_state) + QLatin1Char(' ') + m_ftp->ErrorMessage();
    if (brk == m_lastBreak)
        return true;
    m_lastBreak = brk;
    return false;
}

bool TOrderSender::RetryLater(Mend mend)
{
    const bool timedOut = std::exchange(m_timedOut, false);
    m_refusedUnconnected = false;
    m_requestTimer.stop();
    if (mend == Mend::Nothing || m_aborted || Ended())
        return false;
    if (!timedOut && BrokenAgain()) {
        Q_EMIT trace(QStringLiteral("! The server broke the protocol at the same step again: no reconnection mends that"));
        m_lastMend = Mend::Nothing; // a person must look at the server
        return false;
    }
    if (m_reconnections >= MaxReconnections()) {
        Q_EMIT trace(QStringLiteral("! %1 reconnections in this send: no more").arg(m_reconnections));
        return false;
    }
    // A fallback is made once in a send: should the same one be asked for again (the path or
    // the server is not what it seemed), it is an ordinary failure, counted.
    if ((mend == Mend::OneCommandAtATime && m_fellBackOneAtATime) || (mend == Mend::PlainPassive && m_fellBackPlainPassive)
        || (mend == Mend::NoFeatures && m_fellBackNoFeatures))
        mend = Mend::Reconnect;
    const bool outOfStep = !timedOut && m_ftp->LastFailure() == ftpFailOutOfStep;
    if (mend == Mend::OneCommandAtATime) {
        m_fellBackOneAtATime = true;
        LearnOfPath(TServerPolicy::TwoCommandsAtOnce, TPathKnowledge::Refused);
        m_ftp->setPipelining(false);
        Q_EMIT trace(QStringLiteral("! Commands written together do not reach this server: one at a time "
                                    "from now on"));
        m_retryWaitMs = 0;
    } else if (mend == Mend::PlainPassive) {
        m_fellBackPlainPassive = true;
        LearnOfPath(TServerPolicy::ExtendedPassiveOnIPv4, TPathKnowledge::Refused);
        m_ftp->setExtendedPassiveOnIPv4(false);
        Q_EMIT trace(QStringLiteral("! EPSV does not get through to this server: PASV from now on"));
        // It was FEAT that came to nothing: it is not asked again either.
        if (m_state == State::AskingFeatures)
            FallBackNoFeatures();
        m_retryWaitMs = 0;
    } else if (mend == Mend::NoFeatures) {
        FallBackNoFeatures();
        m_retryWaitMs = 0;
    } else {
        if (m_failuresInARow >= m_settings.Retries)
            return false;
        ++m_failuresInARow;
        m_retryWaitMs = RetryWaitMs(m_settings.RetryWaitMs, m_failuresInARow);
    }
    ++m_reconnections;
    m_retryReason = m_sessionOpen || m_state > State::ConnectingSecondary
                        ? QStringLiteral("Połączenie przerwane.")
                        : QStringLiteral("Serwer drukarni nie odpowiada.");

    // Nothing of this connection is used again.
    m_followProgress = false;
    if (m_ftp->ControlSocketOpen() || !EngineReady())
        m_ftp->AbortSession();
    m_ftp->setTransferStream(nullptr);
    m_stream.reset();
    m_sessionOpen = false;
    m_current = -1;
    if (outOfStep) {
        // The replies no longer matched the commands: what this connection reported as stored
        // may not be what the server did. Those files are checked again (their size on the
        // server) in the next session, and the directory is not taken as empty.
        for (int index : std::as_const(m_sentThisSession)) {
            m_sentBytes -= CountedSize(index);
            SetEntryState(index, stInTransfer);
        }
        m_freshDirectory = false;
        Q_EMIT figuresChanged();
    }
    m_sentThisSession.clear();

    SetState(State::WaitingToRetry);
    Q_EMIT abortableChanged(true);
    Q_EMIT fileStarted(QString());
    if (mend == Mend::Reconnect)
        Q_EMIT retrying(m_retryReason, m_retryWaitMs, m_failuresInARow, m_settings.Retries);
    m_retryClock.start();
    RetryTick();
    return true;
}

QString TOrderSender::RetryStatus() const
{
    const qint64 left = qMax<qint64>(0, m_retryWaitMs - m_retryClock.elapsed());
    return QStringLiteral("%1 Ponowna próba za %2 s (%3 z %4)")
        .arg(m_retryReason)
        .arg((left + 999) / 1000)
        .arg(m_failuresInARow)
        .arg(m_settings.Retries);
}

void TOrderSender::RetryTick()
{
    if (m_state != State::WaitingToRetry)
        return;
    const qint64 left = m_retryWaitMs - m_retryClock.elapsed();
    if (left <= 0) {
        Reconnect();
        return;
    }
    Q_EMIT status(RetryStatus());
    // The countdown shows whole seconds.
    m_retryTimer.start(int(qMin<qint64>(left, (left - 1) % 1000 + 1)));
}

void TOrderSender::Reconnect()
{
    m_retryTimer.stop();
    AimAt(m_settings.Ftp1);
    Q_EMIT status(ConnectingStatus);
    Request(State::Connecting, [this] { m_ftp->OpenAsync(); }, RequestTimeout);
}

bool TOrderSender::RetriedOrLost(quint16 err)
{
    if (err == 0)
        return false;
    m_lastMend = WhatMends(err);
    if (m_lastMend == Mend::Nothing)
        return false;
    if (RetryLater(m_lastMend))
        return true;
    Failed();
    if (m_sessionOpen)
        UploadFailed();
    else
        ConnectFailed(ceConnectionLost);
    return true;
}

// The send ends with a failure that no attempt in this run mends: whether a later run may (the
// connection, or a refusal that RFC 959 calls transient: 4xx).
void TOrderSender::Failed()
{
    if (!m_lastBreak.isEmpty() && m_lastMend == Mend::Nothing && m_ftp->ProtocolViolated()) {
        m_laterRunMayFinish = false;
        return;
    }
    const int code = m_ftp->ReplyCode();
    m_laterRunMayFinish = m_lastMend != Mend::Nothing
                          || (m_ftp->LastFailure() == ftpFailRefused && code >= 400 && code < 500);
}

// ---- What is known of the servers' paths ------------------------------------------------------

TServerPolicy TOrderSender::PolicyOf(const QString &host, const QString &port)
{
    const QString key = TServerPolicy::Key(host, port);
    const auto it = m_policies.constFind(key);
    if (it != m_policies.cend())
        return *it;
    const TServerPolicy policy = TServerPolicyStore::Load(host, port);
    m_policies.insert(key, policy);
    return policy;
}

void TOrderSender::KeepPolicy(TServerPolicy::Trait trait)
{
    const TServerPolicy &policy = m_ftp->ServerPolicy();
    m_policies.insert(policy.Key(), policy);
    if (TServerPolicyStore::Kept(trait))
        TServerPolicyStore::Save(policy);
}

void TOrderSender::LearnOfPath(TServerPolicy::Trait trait, TPathKnowledge knowledge)
{
    TServerPolicy policy = m_ftp->ServerPolicy();
    if (!policy.IsFor(m_ftp->HostName(), m_ftp->Port()))
        policy = PolicyOf(m_ftp->HostName(), m_ftp->Port());
    const bool changed = policy.Learn(trait, knowledge);
    m_ftp->setServerPolicy(policy);
    m_policies.insert(policy.Key(), policy);
    if (changed) {
        Q_EMIT trace(QStringLiteral("! What is known of ") + policy.Describe(trait));
        if (TServerPolicyStore::Kept(trait))
            TServerPolicyStore::Save(policy);
    }
}

// The next connection goes to `host`: two commands in one write only where neither the deployment
// nor this computer's experience of that server forbids it, and EPSV on IPv4 only where that
// experience does not forbid it either. What this send has had to fall back to holds for every
// server it reaches.
void TOrderSender::AimAt(const QString &host)
{
    m_ftp->setHostName(host);
    const TServerPolicy policy = PolicyOf(host, m_settings.Port);
    m_ftp->setServerPolicy(policy);
    m_ftp->setPipelining(m_settings.Pipelining && !m_fellBackOneAtATime);
    m_ftp->setExtendedPassiveOnIPv4(!m_fellBackPlainPassive);
    m_askFeatures = !policy.Refused(TServerPolicy::Features) && !m_fellBackNoFeatures;
}

// FEAT, asked only for the digests it may offer, came to nothing (a path that swallows or resets
// it): the next sessions go without it, without digests, in every later send to that server.
void TOrderSender::FallBackNoFeatures()
{
    m_fellBackNoFeatures = true;
    LearnOfPath(TServerPolicy::Features, TPathKnowledge::Refused);
    Q_EMIT trace(QStringLiteral("! FEAT does not get through to this server: not asked from now on"));
}

// The sender's way into the order directory: the log-in (the primary server, else the
// secondary), "zamowienia" entered or made, and the order directory entered, made, or for a new
// order found free by trying numbered names; the boxes for a server that refuses any of it.
#include "order/OrderSender.h"

#include "ftp/FtpClient.h"
#include "platform/AsyncSocket.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace {
const QString RootDirName = QStringLiteral("zamowienia");
} // namespace

void TOrderSender::OpenDone(quint16 err)
{
    if (err == 0) {
        Request(State::LoggingInUser, [this] { m_ftp->UserAsync(); }, RequestTimeout);
        return;
    }
    // A server that answered but could not be made safe is reported at once: the secondary
    // server stands in for one that does not answer, not for one that failed the TLS check.
    // The engine has dropped such a connection without a word in clear text (no QUIT).
    if (m_ftp->TlsFailure() != ftpTlsOk) {
        ConnectFailed(LoginError(ceNoResponse));
        return;
    }
    if (m_state == State::Connecting && !m_settings.Ftp2.trimmed().isEmpty()) {
        AimAt(m_settings.Ftp2);
        Request(State::ConnectingSecondary, [this] { m_ftp->OpenAsync(); }, RequestTimeout);
        return;
    }
    // Neither server answers: a network that is down for a moment, a server being restarted.
    m_lastMend = Mend::Reconnect;
    if (RetryLater(m_lastMend))
        return;
    Failed();
    ConnectFailed(ceNoResponse); // no QUIT: there is no connection
}

// A refused name or password is not tried again: a reconnection cannot mend it (and a server
// may lock an account after a few refusals). A lost connection or a busy server (421) is.
void TOrderSender::UserDone(quint16 err)
{
    if (err != 0) {
        // A server that wants TLS says so with any code (even 421): reconnecting cannot mend it.
        const TConnectError why = LoginError(ceUserRejected);
        if (why == ceUserRejected && RetriedOrLost(err))
            return;
        Failed();
        ConnectFailed(why);
        return;
    }
    Request(State::LoggingInPass, [this] { m_ftp->PassAsync(); }, RequestTimeout);
}

void TOrderSender::PassDone(quint16 err)
{
    if (err != 0) {
        const TConnectError why = LoginError(cePasswordRejected);
        if (why == cePasswordRejected && RetriedOrLost(err))
            return;
        Failed();
        ConnectFailed(why);
        return;
    }
    // On IPv4 the data connection is asked for with EPSV only where the server offers it. Where
    // FEAT decides nothing of that (IPv6, PASV remembered), it is still asked for the server's
    // digests, under a short watch of its own.
    if (m_ftp->FeaturesDecidePassive()) {
        m_featForDigests = false;
        Request(State::AskingFeatures, [this] { m_ftp->FeatAsync(); }, RequestTimeout);
        return;
    }
    if (m_askFeatures) {
        m_featForDigests = true;
        Request(State::AskingFeatures, [this] { m_ftp->FeatAsync(); }, FeaturesForDigestsTimeout);
        return;
    }
    SetType();
}

// A server that does not know FEAT (or refuses it before some other step) gets PASV; one whose
// path swallows it or drops the connection for it gets a new session at once, without FEAT.
void TOrderSender::FeatDone(quint16 err)
{
    // Asked for the digests alone: a FEAT that gets no answer, or loses the connection, is the
    // path's doing; the order goes on without it at once (and without it from then on), not
    // after a counted failure in every session.
    if (m_featForDigests && err != 0 && (m_timedOut || !m_ftp->ControlSocketOpen())) {
        m_lastMend = Mend::NoFeatures;
        if (RetryLater(m_lastMend))
            return;
        Failed();
        ConnectFailed(ceConnectionLost);
        return;
    }
    if (RetriedOrLost(err))
        return;
    // A server that offers a digest of its files shows by it that it holds what was sent.
    m_digestAlgo = err == 0 ? m_ftp->BestServerDigest() : TDigestAlgo::None;
    if (m_digestAlgo != TDigestAlgo::None)
        Q_EMIT trace(QStringLiteral("! The server offers %1 digests: every object is checked by them")
                         .arg(DigestAlgoName(m_digestAlgo)));
    SetType();
}

void TOrderSender::SetType()
{
    Request(State::SettingType, [this] { m_ftp->TypeBinaryAsync(); }, RequestTimeout);
}

void TOrderSender::TypeDone(quint16 err)
{
    if (RetriedOrLost(err))
        return;
    if (err != 0) {
        Failed();
        ConnectFailed(ceTypeRejected);
        return;
    }
    m_ftp->setHostDirName(RootDirName);
    Request(State::EnteringRoot, [this] { m_ftp->CwdAsync(); }, RequestTimeout);
}

void TOrderSender::RootDone(quint16 err)
{
    if (RetriedOrLost(err))
        return;
    switch (m_state) {
    case State::EnteringRoot:
        if (err == 0)
            break;
        m_ftp->setHostFileName(RootDirName);
        Request(State::MakingRoot, [this] { m_ftp->MkdAsync(); }, RequestTimeout);
        return;
    case State::MakingRoot:
        // A refusal may only mean that another sender (the same login, the same moment) has just
        // made it: it is entered all the same, and only a refused CWD then ends the send.
        m_ftp->setHostDirName(RootDirName);
        Request(State::EnteringMadeRoot, [this] { m_ftp->CwdAsync(); }, RequestTimeout);
        return;
    default:
        if (err != 0) {
            Failed();
            ConnectFailed(ceRootDirRejected);
            return;
        }
        break;
    }
    EnterOrderDir();
}

// A new order's directory is the order's own only once this send has made it (MKD answered
// 257): the deployment has one login for every customer, so two customers (or two night jobs)
// sending in the same minute try the same names, and a name that another made between our CWD
// and our MKD is theirs. A search that fails or is stopped leaves the order without a directory,
// and the next send searches afresh. A kept name is the order's own from an earlier send.
void TOrderSender::EnterOrderDir()
{
    m_orderDirError = ceOrderDirRejected;
    Q_EMIT abortableChanged(true);
    if (m_order->OrderDirName.isEmpty()) {
        m_orderDirBase = CurrentTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm"));
        m_orderDirNumber = 0;
        m_candidateDir = m_orderDirBase;
    } else {
        m_orderDirBase.clear(); // the directory of an earlier attempt: files already sent stay there
        m_candidateDir = m_order->OrderDirName;
    }
    m_ftp->setHostDirName(m_candidateDir);
    Request(State::EnteringOrderDir, [this] { m_ftp->CwdAsync(); });
}

void TOrderSender::TryNextOrderDirName()
{
    if (++m_orderDirNumber > MaxOrderDirNumber) {
        // Every name was taken: a server that claims every directory exists, or an order root
        // nobody can use.
        ConnectFailed(ceRootDirRejected);
        return;
    }
    m_candidateDir = m_orderDirBase + QLatin1Char('_') + QString::number(m_orderDirNumber);
    m_ftp->setHostDirName(m_candidateDir);
    Request(State::EnteringOrderDir, [this] { m_ftp->CwdAsync(); });
}

void TOrderSender::OrderDirDone(quint16 err)
{
    if (RetriedOrLost(err))
        return; // the search starts again in the next session (a made directory is kept)
    const bool newOrder = !m_orderDirBase.isEmpty();
    switch (m_state) {
    case State::EnteringOrderDir:
        if (err != 0) {
            // The name is free (a new order), or the earlier directory is gone: make it.
            m_ftp->setHostFileName(m_candidateDir);
            Request(State::MakingOrderDir, [this] { m_ftp->MkdAsync(); });
            return;
        }
        if (!newOrder)
            break;
        // Another order has this name: back to "zamowienia" and try the next number.
        Request(State::LeavingTakenDir, [this] { m_ftp->CDupAsync(); });
        return;
    case State::LeavingTakenDir:
        if (err != 0) {
            Failed();
            ConnectFailed(m_orderDirError);
            return;
        }
        TryNextOrderDirName();
        return;
    case State::MakingOrderDir:
        if (err != 0) {
            if (newOrder) {
                // Refused: made by someone else meanwhile (then it can be entered), or not
                // allowed at all.
                m_ftp->setHostDirName(m_candidateDir);
                Request(State::CheckingTakenDir, [this] { m_ftp->CwdAsync(); });
                return;
            }
            Failed();
            ConnectFailed(m_orderDirError);
            return;
        }
        // Made by this send: from now on the order's own, even if it cannot be entered now.
        m_order->OrderDirName = m_candidateDir;
        m_freshDirectory = true;
        m_ftp->setHostDirName(m_candidateDir);
        Request(State::EnteringMadeOrderDir, [this] { m_ftp->CwdAsync(); });
        return;
    case State::CheckingTakenDir:
        if (err != 0) {
            Failed();
            ConnectFailed(m_orderDirError); // neither made nor there: the server refuses it
            return;
        }
        Request(State::LeavingTakenDir, [this] { m_ftp->CDupAsync(); });
        return;
    default: // EnteringMadeOrderDir
        if (err != 0) {
            Failed();
            ConnectFailed(m_orderDirError);
            return;
        }
        break;
    }
    m_order->OrderDirName = m_candidateDir;
    m_ftp->setPassiveMode(true);
    m_sessionOpen = true;
    Q_EMIT orderDirEntered(m_order->OrderDirName);
    Q_EMIT status(ConnectingStatus);
    SendManifest();
}

QString TOrderSender::ConnectErrorText(TConnectError kind) const
{
    static const QString texts[] = {
        QString(),
        QStringLiteral("nie odpowiada"),
        QStringLiteral("nie akceptuje nazwy"),
        QStringLiteral("nie akceptuje hasła"),
        QStringLiteral("nie akceptuje typu połączenia"),
        QStringLiteral("nie akceptuje identyfikatora zlecenia"),
        QStringLiteral("nie akceptuje katalogu zleceń"),
        QStringLiteral("nie oferuje połączenia szyfrowanego (TLS).\r\n"
                       "Ze względów bezpieczeństwa zamówienie nie zostało wysłane. "
                       "Prosimy o kontakt z drukarnią."),
        QStringLiteral("nie przeszedł weryfikacji: nie można potwierdzić, że jest to serwer drukarni.\r\n"
                       "Ze względów bezpieczeństwa zamówienie nie zostało wysłane. "
                       "Prosimy o kontakt z drukarnią."),
        QStringLiteral("wymaga połączenia szyfrowanego (TLS), które w tej instalacji programu "
                       "nie jest włączone.\r\nProsimy o kontakt z drukarnią."),
        QStringLiteral("przerwał połączenie"),
    };
    // The server as the deployment file names it and, for a name, the addresses that were tried.
    QString server = m_ftp->HostName();
    const QStringList tried = m_ftp->ResolvedAddresses();
    if (!tried.isEmpty() && !(tried.size() == 1 && QHostAddress(tried.first()).isEqual(QHostAddress(TAsyncSocket::WithoutBrackets(server.trimmed())))))
        server += QStringLiteral(" (") + tried.join(QStringLiteral(", ")) + u')';
    return QStringLiteral("Błąd połączenia z serwerem drukarni:\r\nSerwer ") + server + QLatin1Char(' ') + texts[kind];
}

void TOrderSender::ConnectFailed(TConnectError kind)
{
    ShowErrorThen(ConnectErrorText(kind), [this] { EndConnection(Outcome::ConnectFailed); });
}

TConnectError TOrderSender::LoginError(TConnectError kind) const
{
    switch (m_ftp->TlsFailure()) {
    case ftpTlsAuthRefused:
    case ftpTlsProtRefused:
        return ceTlsNotOffered;
    case ftpTlsHandshakeFailed:
    case ftpTlsCertificateRejected:
        return ceTlsUnverified;
    case ftpTlsOk:
        break;
    }
    // "530 Non-anonymous sessions must use encryption.", "550 SSL/TLS required on the control
    // channel", "421 ... reconnect using TLS": the server wants TLS, the name is not at fault.
    static const QRegularExpression asksForTls(QStringLiteral("\\bTLS\\b|\\bSSL\\b|encrypt|cleartext"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (m_ftp->SecureMode() == ftpSecureNone
        && (asksForTls.match(m_ftp->ErrorMessage()).hasMatch()
            || asksForTls.match(m_ftp->LastReplyLine()).hasMatch()))
        return ceTlsRequiredByServer;
    return kind;
}


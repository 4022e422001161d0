// The sender's way into the order directory: the log-in (the primary server, else the
// secondary), "zamowienia" entered or made, and the order directory entered, made, or for a new
// order found free by trying numbered names; the boxes for a server that refuses any of it.
#include "order/OrderSender.h"

#include "ftp/FtpClient.h"
#include "order/DirListing.h"
#include "platform/AsyncSocket.h"

#include <QBuffer>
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
    if (err == 0)
        LearnOfPath(TServerPolicy::Features, TPathKnowledge::Proven);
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
//
// When the connection goes after MKD was written and before its answer came, the server may
// have made the directory or not. The next session tries that name first: not there, it is made
// again; there, it is the order's own only while it shows nothing (no entry in its listing, no
// start.txt by name). Another sender that made it in the same moment (between our CWD and our
// MKD) puts its start.txt into it at once, while our reconnection waits and logs in: a directory
// that holds anything is someone else's, and the search goes on with the next number.
void TOrderSender::EnterOrderDir()
{
    m_orderDirError = ceOrderDirRejected;
    Q_EMIT abortableChanged(true);
    if (!m_order->OrderDirName.isEmpty()) {
        m_orderDirBase.clear(); // the directory of an earlier attempt: files already sent stay there
        m_candidateDir = m_order->OrderDirName;
    } else if (!m_lostMkdDir.isEmpty()) {
        m_candidateDir = m_lostMkdDir; // with the base and number of the session that lost it
    } else {
        m_orderDirBase = CurrentTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm"));
        m_orderDirNumber = 0;
        m_candidateDir = m_orderDirBase;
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

void TOrderSender::NoteMadeDir()
{
    m_madeDir = m_candidateDir;
    m_madeDirNew = !m_orderDirBase.isEmpty();
}

void TOrderSender::OrderDirDone(quint16 err)
{
    const QByteArray listing = m_state == State::ListingLostDir ? TakeListing() : QByteArray();
    const bool newOrder = !m_orderDirBase.isEmpty();
    // MKD was written and no answer came (the connection went, or went silent): whether the
    // server made the directory is for the next session to find out.
    if (err != 0 && m_state == State::MakingOrderDir && newOrder && !m_refusedUnconnected
        && WhatMends(err) != Mend::Nothing && (m_timedOut || m_ftp->LastFailure() != ftpFailRefused))
        m_lostMkdDir = m_candidateDir;
    if (RetriedOrLost(err))
        return; // the search starts again in the next session (a made directory is kept)
    switch (m_state) {
    case State::EnteringOrderDir:
        if (err != 0) {
            // The name is free (a new order), or the earlier directory is gone: make it.
            if (m_candidateDir == m_lostMkdDir)
                m_lostMkdDir.clear(); // the MKD whose answer was lost made nothing
            m_ftp->setHostFileName(m_candidateDir);
            Request(State::MakingOrderDir, [this] { m_ftp->MkdAsync(); });
            return;
        }
        if (!newOrder)
            break;
        if (m_candidateDir == m_lostMkdDir) {
            // Made by our MKD whose answer was lost, or by another sender: what it holds decides.
            ListDir(State::ListingLostDir, QString());
            return;
        }
        // Another order has this name: back to "zamowienia" and try the next number.
        Request(State::LeavingTakenDir, [this] { m_ftp->CDupAsync(); });
        return;
    case State::ListingLostDir:
        if (ListedNothing(err, listing, State::AskingLostDirManifest, QString()))
            return;
        m_lostMkdDir.clear();
        Q_EMIT trace(QStringLiteral("! %1 holds something: another sender's").arg(m_candidateDir));
        Request(State::LeavingTakenDir, [this] { m_ftp->CDupAsync(); });
        return;
    case State::AskingLostDirManifest:
        m_lostMkdDir.clear();
        if (!ManifestMissing(err)) {
            Q_EMIT trace(QStringLiteral("! %1 holds a start.txt: another sender's").arg(m_candidateDir));
            Request(State::LeavingTakenDir, [this] { m_ftp->CDupAsync(); });
            return;
        }
        Q_EMIT trace(QStringLiteral("! %1 shows nothing: made by the MKD whose answer was lost").arg(m_candidateDir));
        NoteMadeDir();
        m_freshDirectory = true;
        break;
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
        m_lostMkdDir.clear();
        NoteMadeDir();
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

// ---- Whether a directory shows nothing, and the removal of one given up -----------------------

namespace {
// An empty directory lists in a few lines at most: a server that sends more is taken for one
// whose directory holds something.
constexpr qint64 MaxEmptyListingBytes = 64 << 10;

// A listing that shows no entry: nothing but the directory itself and its parent (MLSD's types
// cdir and pdir, LIST's "." and ".."), and LIST's "total" line. Any other line, of whatever
// form, is an entry.
bool ShowsNothing(const QByteArray &listing, bool mlsd)
{
    static const QRegularExpression total(QStringLiteral("^total [0-9]+$"));
    for (const QByteArray &raw : listing.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (mlsd) {
            // RFC 3659: "fact=value;fact=value; name", the facts in any case.
            const qsizetype blank = line.indexOf(' ');
            const QList<QByteArray> facts = line.left(blank < 0 ? line.size() : blank).toLower().split(';');
            if (facts.contains("type=cdir") || facts.contains("type=pdir"))
                continue;
            return false;
        }
        if (total.match(QString::fromLatin1(line)).hasMatch())
            continue;
        const QByteArray name = line.simplified().split(' ').last();
        if ((name == "." || name == "..") && (line.startsWith('d') || line.contains("<DIR>")))
            continue;
        return false;
    }
    return true;
}
} // namespace

void TOrderSender::ListDir(State listing, const QString &dir)
{
    m_stream = std::make_unique<TCappedListing>(MaxEmptyListingBytes);
    m_stream->open(QIODevice::WriteOnly);
    m_listedByMlsd = m_ftp->OffersMlsd();
    // Many servers read LIST's argument as ls does: a name that starts with "-" goes as a path.
    m_ftp->setHostFileName(!m_listedByMlsd && dir.startsWith(u'-') ? QStringLiteral("./") + dir : dir);
    m_ftp->setTransferStream(m_stream.get());
    m_ftp->setPassiveMode(true);
    const int timeout = listing == State::ListingGivenUpDir ? GivenUpDirTimeout : 0;
    if (m_listedByMlsd)
        Request(listing, [this] { m_ftp->MlsdAsync(); }, timeout);
    else
        Request(listing, [this] { m_ftp->DirAsync(); }, timeout);
}

QByteArray TOrderSender::TakeListing()
{
    m_ftp->setTransferStream(nullptr);
    const QByteArray listing = m_stream ? m_stream->data() : QByteArray();
    m_stream.reset();
    return listing;
}

// A server may show no uploads in its listings (vsftpd, for an anonymous login's): the start.txt
// that every order directory gets first is asked for by name as well.
bool TOrderSender::ListedNothing(quint16 err, const QByteArray &listing, State asking, const QString &dir)
{
    if (err != 0 || !ShowsNothing(listing, m_listedByMlsd))
        return false;
    const QString manifest = dir.isEmpty() ? QStringLiteral("start.txt") : dir + QStringLiteral("/start.txt");
    const int timeout = asking == State::AskingGivenUpDirManifest ? GivenUpDirTimeout : 0;
    Request(asking, [this, manifest] { m_ftp->SizesAsync({manifest}); }, timeout);
    return true;
}

bool TOrderSender::ManifestMissing(quint16 err) const
{
    return err == 0 && m_ftp->Sizes().value(0, TFtpClient::SizeUnknown) == TFtpClient::SizeMissing;
}

// The send ends before start.txt reached the directory it made: an empty directory in
// "zamowienia" would stay there for ever, an order nobody sent. It is removed on the connection
// still open, only where it shows nothing; whatever refuses or fails on the way leaves it as it
// is, with a line in the trace. One attempt per send, each step under its own short watch.
bool TOrderSender::RemoveGivenUpDir(bool inside)
{
    // In it, or in "zamowienia" just after making it: elsewhere (a later session that failed at
    // its log-in) its name would not name it.
    const bool inRoot = m_state == State::MakingOrderDir || m_state == State::EnteringMadeOrderDir;
    if (inside && m_order->OrderDirName != m_madeDir)
        return false;
    if (m_madeDir.isEmpty() || m_manifest.length >= 0 || !(inside || inRoot))
        return false;
    if (inside)
        Request(State::LeavingGivenUpDir, [this] { m_ftp->CDupAsync(); }, GivenUpDirTimeout);
    else
        ListDir(State::ListingGivenUpDir, m_madeDir);
    if (Ended())
        return true;
    SayOutcome(); // what remains is the end of the connection
    return true;
}

void TOrderSender::GivenUpDirDone(quint16 err)
{
    const QByteArray listing = m_state == State::ListingGivenUpDir ? TakeListing() : QByteArray();
    m_timedOut = false;
    if (m_ftp->ControlSocketOpen()) {
        switch (m_state) {
        case State::LeavingGivenUpDir:
            if (err == 0) {
                ListDir(State::ListingGivenUpDir, m_madeDir);
                return;
            }
            break;
        case State::ListingGivenUpDir:
            if (ListedNothing(err, listing, State::AskingGivenUpDirManifest, m_madeDir))
                return;
            Q_EMIT trace(QStringLiteral("! %1 is not shown empty: it stays").arg(m_madeDir));
            break;
        case State::AskingGivenUpDirManifest:
            if (ManifestMissing(err)) {
                m_ftp->setHostFileName(m_madeDir);
                Request(State::RemovingGivenUpDir, [this] { m_ftp->RmdAsync(); }, GivenUpDirTimeout);
                return;
            }
            Q_EMIT trace(QStringLiteral("! %1 may hold a start.txt: it stays").arg(m_madeDir));
            break;
        default: // RemovingGivenUpDir
            if (err != 0) {
                Q_EMIT trace(QStringLiteral("! %1 could not be removed: it stays").arg(m_madeDir));
                break;
            }
            Q_EMIT trace(QStringLiteral("! %1 held nothing of the order: removed").arg(m_madeDir));
            // The order has no directory again: the next send searches afresh, and never takes
            // a name that another sender may have made since for its own.
            if (m_madeDirNew && m_order->OrderDirName == m_madeDir)
                m_order->OrderDirName.clear();
            break;
        }
    }
    m_madeDir.clear();
    EndConnection(m_outcome);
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


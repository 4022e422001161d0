#pragma once

// What the program has learned of one FTP server (its host and port) about the way to it:
// whether two commands written at once reach it, whether EPSV's data connections get through on
// IPv4, whether FEAT gets an answer, whether data connections get through over IPv6. Each is
// Unknown until a session shows it (Proven) or loses something to it (Refused), with the time it
// was learned. A refusal stays: one session that happened to pass does not make a path that lost
// commands sound again.
//
// The engine takes the policy with the server it opens a session to and learns into it
// (policyLearned); the order layer loads it from the user's store before the session and keeps
// what changed (order/ServerPolicyStore).

#include <QDateTime>
#include <QString>

#include <array>

enum class TPathKnowledge : quint8 { Unknown, Proven, Refused };

class TServerPolicy
{
public:
    enum Trait : quint8 {
        TwoCommandsAtOnce,     // PASV with STOR behind it in one write
        ExtendedPassiveOnIPv4, // EPSV's data connections on an IPv4 control connection
        Features,              // FEAT gets an answer
        DataOverIPv6,          // data connections over an IPv6 control connection's path
        TraitCount
    };

    TServerPolicy() = default;
    TServerPolicy(const QString &host, const QString &port);

    QString Host() const { return m_host; }
    QString Port() const { return m_port; }
    // "host port", the host's letters in lower case: how the store names the server.
    QString Key() const { return Key(m_host, m_port); }
    static QString Key(const QString &host, const QString &port);
    bool IsFor(const QString &host, const QString &port) const { return Key() == Key(host, port); }

    TPathKnowledge Known(Trait trait) const { return m_known[trait]; }
    bool Refused(Trait trait) const { return Known(trait) == TPathKnowledge::Refused; }
    bool Proven(Trait trait) const { return Known(trait) == TPathKnowledge::Proven; }
    // When it was learned (invalid: learned by an older copy of the program, time unknown).
    QDateTime LearnedAt(Trait trait) const { return m_at[trait]; }

    // Records what a session showed. True when the policy changed (a refusal is final; a proof
    // after a proof changes nothing).
    bool Learn(Trait trait, TPathKnowledge knowledge, const QDateTime &at = QDateTime::currentDateTimeUtc());

    // For the trace: "127.0.0.1 21: two commands at once refused".
    QString Describe(Trait trait) const;
    static QString TraitName(Trait trait);

private:
    QString m_host;
    QString m_port;
    std::array<TPathKnowledge, TraitCount> m_known{};
    std::array<QDateTime, TraitCount> m_at{};
};

/*
 * Keeps what is known of one server in two arrays indexed by trait, the verdict and the time it
 * was learned, which after construction change only through Learn.
 */
#include "ftp/ServerPolicy.h"

TServerPolicy::TServerPolicy(const QString &host, const QString &port) : m_host(host.trimmed()), m_port(port.trimmed()) {}

QString TServerPolicy::Key(const QString &host, const QString &port)
{
    // Ports compare as text, so "21" and "021" make two different keys.
    return host.trimmed().toLower() + QLatin1Char(' ') + port.trimmed();
}

bool TServerPolicy::Learn(Trait trait, TPathKnowledge knowledge, const QDateTime &at)
{
    // TraitCount would index past both arrays, and Unknown is nothing a session can show. Refused
    // blocks a later Proven, while Proven can still turn into Refused.
    if (trait >= TraitCount || knowledge == TPathKnowledge::Unknown || m_known[trait] == knowledge
        || m_known[trait] == TPathKnowledge::Refused)
        return false;
    m_known[trait] = knowledge;
    m_at[trait] = at;
    return true;
}

QString TServerPolicy::TraitName(Trait trait)
{
    switch (trait) {
    case TwoCommandsAtOnce: return QStringLiteral("two commands at once");
    case ExtendedPassiveOnIPv4: return QStringLiteral("EPSV on IPv4");
    case Features: return QStringLiteral("FEAT");
    case DataOverIPv6: return QStringLiteral("data connections over IPv6");
    case TraitCount: break;
    }
    return QString();
}

QString TServerPolicy::Describe(Trait trait) const
{
    const TPathKnowledge k = Known(trait);
    return Key() + QStringLiteral(": ") + TraitName(trait)
           + (k == TPathKnowledge::Proven    ? QStringLiteral(" proven")
              : k == TPathKnowledge::Refused ? QStringLiteral(" refused")
                                             : QStringLiteral(" unknown"));
}

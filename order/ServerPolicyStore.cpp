/*
 * Turns what a TServerPolicy knows into lines of text in the settings store and back. Load builds
 * a policy for the host and port and feeds it through Learn, first from the lines that start with
 * its Key, then from the older per-refusal lists. Save goes the other way and replaces only the
 * line of the one server, leaving the others as they were. Neither reports a store that does not
 * open: Load then returns the policy as constructed, and Save writes nothing.
 */
#include "order/ServerPolicyStore.h"

#include "platform/SettingsStore.h"

#include <QStringList>
#include <QTimeZone>

#include <algorithm>

namespace {

// One value per refusal, as older copies of the program keep them: "host port" per line.
const QString OldValueNames[TServerPolicy::TraitCount] = {
    QStringLiteral("JednoPolecenieNaRaz"), // TwoCommandsAtOnce
    QStringLiteral("TylkoPASV"),           // ExtendedPassiveOnIPv4
    QStringLiteral("BezFEAT"),             // Features
    QString(),                             // DataOverIPv6: not kept
};
// "host port<TAB>trait:P|R:msecs<TAB>...", a line per server.
const QString ValueName = QStringLiteral("WiedzaOSerwerach");

QStringList ReadLines(const zvp::SettingsStore &store, const QString &name)
{
    try {
        // Skipping empty parts makes an empty value give no lines instead of one empty line.
        return store.readString(name).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    } catch (const zvp::ESettingsStoreException &) {
        return {}; // a value of another type: as if nothing were known
    }
}

} // namespace

TServerPolicy TServerPolicyStore::Load(const QString &host, const QString &port)
{
    TServerPolicy policy(host, port);
    zvp::SettingsStore store;
    if (!store.open())
        return policy;
    const QString key = policy.Key();
    for (const QString &line : ReadLines(store, ValueName)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        // The whole first field is compared, so "host 21" does not pick up the line of "host
        // 2121".
        if (fields.value(0) != key)
            continue;
        for (const QString &field : fields.mid(1)) {
            const QStringList parts = field.split(QLatin1Char(':'));
            bool ok = false;
            const int trait = parts.value(0).toInt(&ok);
            // A field that does not fit is skipped alone and the rest of the line still counts:
            // "1:R" has two parts, and "x:R:0" has no trait number.
            if (!ok || trait < 0 || trait >= TServerPolicy::TraitCount || parts.size() != 3)
                continue;
            const TPathKnowledge knowledge = parts[1] == QLatin1String("R")   ? TPathKnowledge::Refused
                                             : parts[1] == QLatin1String("P") ? TPathKnowledge::Proven
                                                                              : TPathKnowledge::Unknown;
            // Text that is not a number gives 0, which, like the 0 Save writes, means that the
            // time is not known.
            const qint64 at = parts[2].toLongLong();
            policy.Learn(TServerPolicy::Trait(trait), knowledge,
                         at > 0 ? QDateTime::fromMSecsSinceEpoch(at, Qt::UTC) : QDateTime());
        }
    }
    // What an older copy refused (the time it was learned is not known).
    for (int t = 0; t < TServerPolicy::TraitCount; ++t)
        if (!OldValueNames[t].isEmpty() && ReadLines(store, OldValueNames[t]).contains(key))
            policy.Learn(TServerPolicy::Trait(t), TPathKnowledge::Refused, QDateTime());
    return policy;
}

void TServerPolicyStore::Save(const TServerPolicy &policy)
{
    zvp::SettingsStore store;
    if (!store.open())
        return;
    const QString key = policy.Key();
    QStringList fields{key};
    for (int t = 0; t < TServerPolicy::TraitCount; ++t) {
        const auto trait = TServerPolicy::Trait(t);
        if (!Kept(trait) || policy.Known(trait) == TPathKnowledge::Unknown)
            continue;
        // Trait 1 refused at 5000 ms becomes "1:R:5000". The number is the enum's value, so
        // renumbering the traits would change the meaning of lines already stored.
        fields << QStringLiteral("%1:%2:%3")
                      .arg(t)
                      .arg(policy.Refused(trait) ? QLatin1String("R") : QLatin1String("P"))
                      .arg(policy.LearnedAt(trait).isValid() ? policy.LearnedAt(trait).toMSecsSinceEpoch() : 0);
        // Older copies read their own values.
        if (policy.Refused(trait) && !OldValueNames[t].isEmpty()) {
            QStringList servers = ReadLines(store, OldValueNames[t]);
            if (!servers.contains(key)) {
                servers << key;
                store.writeString(OldValueNames[t], servers.join(QLatin1Char('\n')));
            }
        }
    }
    QStringList lines = ReadLines(store, ValueName);
    // The server's old line goes before the new one is appended, so a key keeps a single line.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const QString &l) { return l.section(QLatin1Char('\t'), 0, 0) == key; }),
                lines.end());
    // With the key alone in the list nothing is known, and the server is left without a line.
    if (fields.size() > 1)
        lines << fields.join(QLatin1Char('\t'));
    store.writeString(ValueName, lines.join(QLatin1Char('\n')));
    store.close();
}

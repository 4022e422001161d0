#pragma once

// What a send handed to the server for one object of the order directory (start.txt, a file of
// the list, koniec.txt), and what the server has shown it holds of it. An order is sent only when
// the server's own evidence (a listing, SIZE, its digest) matches this record for every object:
// the record, never the local file as it is now, is what the evidence is compared with.

#include <QByteArray>
#include <QHash>
#include <QString>

struct TDelivery
{
    qint64 length = -1;     // bytes handed to the data connection, from the file's start (-1: none whole)
    QByteArray digest;      // of those bytes, lower-case hex (empty: none taken)
    int digestAlgo = 0;     // which digest (the engine's TDigestAlgo)
    qint64 digestBytes = -1; // how many bytes the digest covers (an upload cut on its way: fewer)
    // The local file when its upload started: a copy on the server is this send's own only as
    // long as the file is still the one it was made from.
    qint64 localSize = -1;
    qint64 localModified = 0; // ms since the epoch
    qint64 held = 0;        // the most the server has shown it holds of it (for progress)
    int resends = 0;        // stored again after the server showed another copy
    bool verified = false;  // the server's evidence matched the record
    bool started = false;   // this send (or the one it continues) has begun storing it

    // The local file `path` is still the one this record's upload read.
    bool SameLocalFile(const QString &path) const;
    void NoteLocalFile(const QString &path);
};

// The records of unfinished orders, kept in the user's settings store between runs, so that a
// later send (with or without windows) continues only the copies that an earlier send made from
// the same local files. An order's records go when its end marker is confirmed.
class TDeliveryStore
{
public:
    // Records by the entry's path; the manifest under ManifestKey.
    using Records = QHash<QString, TDelivery>;
    static inline const QString ManifestKey = QStringLiteral("\x01start.txt");

    static Records Load(const QString &orderDir);
    static void Save(const QString &orderDir, const Records &records);
    static void Forget(const QString &orderDir);
    // Orders whose records are kept at most; the oldest go first.
    static constexpr int MaxOrders = 20;
};

// The note that went to the server in an order's start.txt, kept in the user's settings store
// for the orders sent last (also when they were sent whole): a send that continues an order
// with an empty note field (its list was loaded without its note, or on another day) sends
// start.txt again with that note, not without one.
class TSentNotes
{
public:
    // The note as start.txt carried it (CR LF between lines); empty when none is kept.
    static QString Load(const QString &orderDir);
    static void Save(const QString &orderDir, const QString &note);
    static constexpr int MaxOrders = 50;
};

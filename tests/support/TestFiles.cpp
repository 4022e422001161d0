/*
 * Makes the files that tests work on and reads them back. The two make functions create the
 * folders on the way and end the program through qFatal when the file cannot be opened, while
 * fileContents and writeBytes report failure in their return value. Content drawn from a seed
 * depends on the arguments alone, so the same call gives the same bytes again.
 */
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

QString makeTestFile(const QString &path, qint64 size)
{
    if (size < 0) {
        if (!QDir().mkpath(path))
            qFatal("cannot create the folder %s", qPrintable(path));
        return path;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // resize() leaves a hole: a file of gigabytes costs no disk space.
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
        qFatal("cannot create %s", qPrintable(path));
    return path;
}

QString makeVariedFile(const QString &path, qint64 size, quint32 seed)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    rng.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    for (qint64 written = 0, n = 0; written < size; ++n) {
        // Stamps the block number into the first two bytes, so the one random block differs at
        // each repeat: block 258 starts with the bytes 2 and 1.
        block[0] = char(n);
        block[1] = char(n >> 8);
        const qint64 chunk = qMin<qint64>(block.size(), size - written);
        f.write(block.constData(), chunk);
        written += chunk;
    }
    return path;
}

QByteArray randomBytes(qint64 n, quint32 seed)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (qint64 i = 0; i < n; ++i)
        b[i] = char(gen.generate() & 0xFF);
    return b;
}

QByteArray fileContents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

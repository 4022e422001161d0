#pragma once

#include <QByteArray>
#include <QString>

// Creates `path` (and the folders on the way): a sparse file of `size` bytes, or a folder when
// `size` is negative. Ends the test program when the file cannot be made. Returns `path`.
QString makeTestFile(const QString &path, qint64 size);

// Creates `path` with `size` bytes of varied content drawn from `seed` (a tail appended at the
// wrong offset cannot pass for the file). Returns `path`.
QString makeVariedFile(const QString &path, qint64 size, quint32 seed);

// `n` bytes drawn from `seed`.
QByteArray randomBytes(qint64 n, quint32 seed);

// The bytes of `path`, or "<missing>" when it cannot be read.
QByteArray fileContents(const QString &path);

// Writes `bytes` to `path` (replacing it); false when that fails.
bool writeBytes(const QString &path, const QByteArray &bytes);

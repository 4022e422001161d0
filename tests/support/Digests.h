#pragma once

#include <QByteArray>
#include <QString>

// The digests a server that proves what it holds names, in lower-case hex, for the tests to
// compare its replies with: "SHA-256", "SHA-1", "MD5" (Qt's) and "CRC32" (CRC-32 as in zip and
// the XCRC command, 8 digits, computed here). Empty for another name.
QString hexDigest(const QByteArray &data, const QString &algorithm);

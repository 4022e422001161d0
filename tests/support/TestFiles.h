#pragma once

#include <QString>

// Creates `path` (and the folders on the way): a sparse file of `size` bytes, or a folder when
// `size` is negative. Ends the test program when the file cannot be made. Returns `path`.
QString makeTestFile(const QString &path, qint64 size);

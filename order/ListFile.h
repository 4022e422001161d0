#pragma once

// The list file (*.zvk, "Zestaw plików"): line 1 the order directory name, then one line per
// entry: the path in double quotes, a blank and the state digit.

#include "order/Order.h"

#include <QList>
#include <QString>

#include <functional>

// The texts of a failed write and of a failed read.
QString ListFileWriteErrorText();
QString ListFileReadErrorText();

// Writes the list file. The old file is replaced only by a completely written new one. False on
// failure (the file is then as it was, or, where no temporary file can be made beside it,
// possibly incomplete).
bool WriteListFile(const QList<TOrderEntry> &entries, const QString &fileName, const QString &orderDirName);

// Reads a list file: `orderDirName` takes the name of line 1, and every entry's path and state
// go to `add` in the file's order. Returns the text of the failure that ended the reading (then
// `orderDirName` is empty: a list not read whole continues no order), or an empty text.
QString ReadListFile(const QString &fileName, QString &orderDirName,
                     const std::function<void(const QString &path, TFileState state)> &add);

// Reads a list file into `order` by the list's rules: its entries and its order directory. A
// refused entry goes to `refused` and the reading goes on; the failure that ends the reading is
// returned (as by ReadListFile).
QString LoadOrder(const QString &fileName, TOrder &order,
                  const std::function<void(const QString &text)> &refused);

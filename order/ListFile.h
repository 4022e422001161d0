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
// A failed write of `listFile` for `reason` (WriteListFile's), as a box or the command line says it.
// When the list's order is on the server whole (`orderSentWhole`, its directory), the text says
// so and that the list must not be sent again before it is fixed: it would make a second order.
QString ListFileNotWrittenText(const QString &listFile, const QString &reason, const QString &orderSentWhole = QString());

// Writes the list file. The old file is replaced only by a completely written new one. False on
// failure (the file is then as it was, or, where no temporary file can be made beside it,
// possibly incomplete), with the reason in Polish in `reason` when given.
bool WriteListFile(const QList<TOrderEntry> &entries, const QString &fileName, const QString &orderDirName,
                   QString *reason = nullptr);

// The note of a list travels beside it, in "NAME.zvk.txt": the list file itself keeps the format
// that every copy of the program reads. The note file is text with CR LF line ends in the list's
// code page (UTF-8 with a byte-order mark where the code page cannot hold it); an empty note has
// no file.
QString ListNoteFileName(const QString &listFile);
// Writes (or, for an empty note, removes) the note file of `listFile`. `note` is the note field's
// raw text. False on failure, with the reason in `reason`.
bool WriteListNote(const QString &listFile, const QString &note, QString *reason = nullptr);
// The note kept beside `listFile` as the note field's raw text (its lines separated by
// QChar::ParagraphSeparator, as TOrder::Note holds it); empty when there is none.
QString ReadListNote(const QString &listFile);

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

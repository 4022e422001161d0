#pragma once

// The main window's list and note as an order, and the sending of it through the transfer
// dialog with the list's rows following the entries' states.

#include "order/Order.h"
#include "settings/Settings.h"

#include <QString>

class QPlainTextEdit;
class QTreeWidget;
class TTransfer;

// The order that `list` and `note` show (no note: an empty one), to go into `orderDirName`.
TOrder OrderOfList(const QTreeWidget *list, const QPlainTextEdit *note, const QString &orderDirName);

// Sends that order with `transfer`: each row's state follows its entry while it goes, and
// `orderDirName` takes the order directory the dialog ends with. Returns the dialog's result.
int SendList(TTransfer &transfer, const TSettings &settings, QTreeWidget *list, QPlainTextEdit *note,
             QString &orderDirName);

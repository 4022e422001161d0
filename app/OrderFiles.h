#pragma once

// The main window's ways into its order (OrderModel), with the program's error boxes: adding a
// file by the order's rules, and the list file read into it and written from it.

#include "order/Order.h"

#include <QString>

class OrderModel;
class QWidget;

// Checks `path` by the order's rules and appends it (cleaned) to `model` with `state`. A refusal
// with a reason shows an error box over `window`; a path that does not exist is refused silently.
// A refusal changes nothing.
bool AddFileToList(OrderModel &model, const QString &path, TFileState state, QWidget *window);

// Writes the list file: line 1 the order directory name, then "path" and the state digit per
// entry; and the model's note beside it (ListNoteFileName). The old files are replaced only by
// completely written new ones. Shows the error box (with the reason, and for an order that is on
// the server whole, that the list must not be sent again as it is) and returns false on failure.
bool WriteListFile(const OrderModel &model, const QString &fileName, QWidget *window);

// Appends the entries of a list file through AddFileToList and returns the sum of their sizes;
// the model's order directory takes the name of line 1 when that is a plain directory name, and
// its note the note kept beside the list (empty when there is none). Any failure ends the reading
// with an error box (and leaves no order directory); the entries added before it stay. `readWhole`,
// when given, tells whether the file was read to its end.
qint64 ReadListFile(OrderModel &model, const QString &fileName, QWidget *window, bool *readWhole = nullptr);

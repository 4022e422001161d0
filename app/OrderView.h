#pragma once

// The sending of the main window's order through the transfer dialog, with the list's rows
// following the entries while it goes.

#include "settings/Settings.h"

class OrderModel;
class QPlainTextEdit;
class TransferDialog;

// Sends the order of `model`, with the note of `note` (none: an empty one), through `transfer`:
// each row follows its entry while the order goes, and the model's order directory is the one
// the dialog ends with. Returns the dialog's result.
int SendList(TransferDialog &transfer, const TSettings &settings, OrderModel &model, const QPlainTextEdit *note);

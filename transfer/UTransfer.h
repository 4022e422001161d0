#pragma once

#include <QDialog>

class QPlainTextEdit;
class QTreeWidget;

// The transfer dialog: sends one order.
class TTransfer : public QDialog
{
    Q_OBJECT
public:
    explicit TTransfer(QWidget *parent = nullptr);

    // Sends the order made of the list's entries and the note, into `orderDirName` (empty: a new
    // order directory). Runs modally, writes every entry's state back into the list, and hands
    // back the order directory name it holds when the dialog closes. Returns the modal result.
    int RunTransfer(QTreeWidget *fileList, QPlainTextEdit *note, QString &orderDirName);
};

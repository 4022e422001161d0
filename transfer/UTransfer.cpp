#include "transfer/UTransfer.h"

TTransfer::TTransfer(QWidget *parent) : QDialog(parent) {}

int TTransfer::RunTransfer(QTreeWidget *, QPlainTextEdit *, QString &)
{
    return QDialog::Rejected;
}

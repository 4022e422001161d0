#include "transfer/UTransfer.h"

TTransfer::TTransfer(QWidget *parent) : QDialog(parent) {}

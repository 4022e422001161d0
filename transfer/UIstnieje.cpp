#include "transfer/UIstnieje.h"

TFExists::TFExists(QWidget *parent) : QDialog(parent) {}

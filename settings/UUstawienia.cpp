#include "settings/UUstawienia.h"

TFUstawienia::TFUstawienia(QWidget *parent) : QDialog(parent) {}

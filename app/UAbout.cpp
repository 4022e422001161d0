/*
 * Constructs the about dialog, handing its parent on to QDialog.
 */
#include "app/UAbout.h"

TAboutBox::TAboutBox(QWidget *parent) : QDialog(parent) {}

#include "settings/UUstawienia.h"

#include <QCheckBox>
#include <QLineEdit>

TFUstawienia::TFUstawienia(QWidget *parent) : QDialog(parent)
{
    EOwner = new QLineEdit(this);
    EOwnEmail = new QLineEdit(this);
    EServer1 = new QLineEdit(this);
    EServer2 = new QLineEdit(this);
    Euser = new QLineEdit(QStringLiteral("klient"), this);
    EPass = new QLineEdit(this);
    EPort = new QLineEdit(QStringLiteral("20021"), this);
    CBDebug = new QCheckBox(this);
}

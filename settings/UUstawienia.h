#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;

// The settings dialog. Its controls are the live store of the settings: other windows read the
// values from them when they need them.
class TFUstawienia : public QDialog
{
    Q_OBJECT
public:
    explicit TFUstawienia(QWidget *parent = nullptr);

    QLineEdit *EOwner = nullptr;    // company name
    QLineEdit *EOwnEmail = nullptr; // e-mail address
    QLineEdit *EServer1 = nullptr;  // primary FTP host (hidden)
    QLineEdit *EServer2 = nullptr;  // secondary FTP host (hidden)
    QLineEdit *Euser = nullptr;     // FTP login (hidden)
    QLineEdit *EPass = nullptr;     // FTP password (hidden)
    QLineEdit *EPort = nullptr;     // FTP port (hidden)
    QCheckBox *CBDebug = nullptr;   // "Podgląd poleceń FTP"
};

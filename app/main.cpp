#include "app/Forms.h"
#include "app/UAbout.h"
#include "app/UMain.h"
#include "settings/UUstawienia.h"
#include "transfer/UIstnieje.h"
#include "transfer/UTransfer.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zvp"));
    QApplication::setOrganizationName(QStringLiteral("ZUVERAK"));
    QApplication::setApplicationDisplayName(QStringLiteral("ZUVERAK Radudiri"));

    // The windows are created once, in this order, and live until the program ends.
    TForm1 mainWindow;
    Form1 = &mainWindow;
    TFUstawienia settings;
    FUstawienia = &settings;
    TAboutBox about;
    AboutBox = &about;
    TTransfer transfer;
    Transfer = &transfer;
    TFExists exists;
    FExists = &exists;

    mainWindow.show();
    return app.exec();
}

#include "app/Forms.h"
#include "app/HelpLoader.h"
#include "app/UAbout.h"
#include "app/UMain.h"
#include "settings/UUstawienia.h"
#include "transfer/UIstnieje.h"
#include "transfer/UTransfer.h"

#include <QApplication>
#include <QLineEdit>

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

    InstallHelpKeyFilter();

    // Without a company name or an e-mail address the print shop cannot tell who sends an
    // order: ask for them before the main window appears. The answer is not examined.
    if (settings.EOwner->text().isEmpty() || settings.EOwnEmail->text().isEmpty())
        settings.exec();

    mainWindow.show();
    return app.exec();
}

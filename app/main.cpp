#include "app/HelpLoader.h"
#include "app/Startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zvp"));
    QApplication::setOrganizationName(QStringLiteral("ZUVERAK"));
    QApplication::setApplicationDisplayName(QStringLiteral("ZUVERAK Radudiri"));

    // The windows are created once, in their order, and live until the program ends.
    ProgramWindows windows;

    InstallHelpKeyFilter();

    // The settings dialog first when the company name or the e-mail address is missing.
    windows.start();
    return app.exec();
}

#include "app/HelpLoader.h"
#include "app/Startup.h"
#include "cli/CommandLine.h"
#include "cli/SendCommand.h"
#include "platform/Console.h"

#include <QApplication>
#include <QCoreApplication>

int main(int argc, char *argv[])
{
    const CommandLine line = ParseCommandLine(zvp::ProgramArguments(argc, argv));
    // What writes to the command line finds it (on Windows the console it was started from).
    if (line.action != CommandLine::Action::Windows) {
        zvp::AttachParentConsole();
        zvp::SendMessagesToStandardError();
    }
    switch (line.action) {
    case CommandLine::Action::Help:
        zvp::WriteStandard(zvp::StandardStream::Output, UsageText() + QLatin1Char('\n'));
        return 0;
    case CommandLine::Action::Version:
        zvp::WriteStandard(zvp::StandardStream::Output, QStringLiteral("zvp " ZVP_VERSION "\n"));
        return 0;
    case CommandLine::Action::Error:
        zvp::WriteStandard(zvp::StandardStream::Error,
                           QStringLiteral("zvp: ") + line.error + QLatin1Char('\n') + UsageText() + QLatin1Char('\n'));
        return 2;
    case CommandLine::Action::Send:
    case CommandLine::Action::Windows:
        break;
    }
    if (line.action == CommandLine::Action::Send) {
        // Sending a saved order needs no window and no display.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("zvp"));
        QCoreApplication::setOrganizationName(QStringLiteral("ZUVERAK"));
        return RunSendCommand(line);
    }

    QApplication app(argc, argv);
    if (!SetUpApplication(app))
        qWarning("zvp: Qt's Polish translations (qtbase_pl.qm, package qt6-translations-l10n) are "
                 "missing; Qt's own dialogs and menus stay English");

    // The windows are created once, in their order, and live until the program ends.
    ProgramWindows windows;

    InstallHelpKeyFilter();

    // The settings dialog first when the company name or the e-mail address is missing.
    windows.start();
    if (!line.listFile.isEmpty())
        windows.mainWindow.LoadList(line.listFile);
    return app.exec();
}

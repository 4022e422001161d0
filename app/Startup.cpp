#include "app/Startup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QTranslator>

bool SetUpApplication(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("zvp"));
    QApplication::setOrganizationName(QStringLiteral("ZUVERAK"));
    // A desktop's own file dialogs speak the desktop's language; Qt's speak the program's.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);

    auto *qtTexts = new QTranslator(&app);
    if (!qtTexts->load(QStringLiteral("qtbase_pl"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !QApplication::installTranslator(qtTexts)) {
        delete qtTexts;
        return false;
    }
    return true;
}

ProgramWindows::ProgramWindows()
{
    mainWindow.setWindows({&settings, &about, &transfer});
    transfer.setExistsDialog(&exists);
}

ProgramWindows::~ProgramWindows() = default;

void ProgramWindows::start()
{
    if (!settings.Values().HaveCustomerDetails())
        settings.exec();
    mainWindow.show();
}

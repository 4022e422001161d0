#include "app/Startup.h"

#include "app/Forms.h"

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
    Form1 = &mainWindow;
    FUstawienia = &settings;
    AboutBox = &about;
    Transfer = &transfer;
    FExists = &exists;
}

ProgramWindows::~ProgramWindows()
{
    Form1 = nullptr;
    FUstawienia = nullptr;
    AboutBox = nullptr;
    Transfer = nullptr;
    FExists = nullptr;
}

void ProgramWindows::start()
{
    if (settings.EOwner->text().isEmpty() || settings.EOwnEmail->text().isEmpty())
        settings.exec();
    mainWindow.show();
}

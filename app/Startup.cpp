#include "app/Startup.h"

#include "order/Order.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QTranslator>

bool SetUpApplication(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("zvp"));
    QApplication::setOrganizationName(QStringLiteral("ZUVERAK"));
    // A desktop's own file dialogs speak the desktop's language; Qt's speak the program's.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // Whatever the system's language, what Qt formats for the customer is Polish too, as the
    // program's own figures are (FormatSize); the file dialogs' sizes and dates, which Qt takes
    // from the system's locale, are put in Polish by PrepareFileDialog.
    QLocale::setDefault(PolishLocale());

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

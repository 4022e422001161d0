#include "app/Startup.h"

#include "app/Forms.h"

#include <QLineEdit>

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

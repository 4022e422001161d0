#pragma once

#include "app/UAbout.h"
#include "app/UMain.h"
#include "settings/UUstawienia.h"
#include "transfer/UIstnieje.h"
#include "transfer/UTransfer.h"

// The program's windows, created once in this order (members are built in declaration order)
// and alive until the program ends. They find each other through the pointers of app/Forms.h,
// which live exactly as long as this object.
class ProgramWindows
{
public:
    ProgramWindows();
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows &) = delete;
    ProgramWindows &operator=(const ProgramWindows &) = delete;

    // Without a company name or an e-mail address the print shop cannot tell who sends an
    // order: the settings dialog asks for them, modally, before the main window appears. Its
    // answer is not examined; the main window is shown either way.
    void start();

    TForm1 mainWindow;
    TFUstawienia settings; // creating it loads the stored settings
    TAboutBox about;
    TTransfer transfer;
    TFExists exists;
};

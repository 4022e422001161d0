#pragma once

#include "app/AboutBox.h"
#include "app/MainWindow.h"
#include "settings/SettingsDialog.h"
#include "transfer/FileExistsDialog.h"
#include "transfer/TransferDialog.h"

class QApplication;

// Names the program for its per-user settings and makes the texts that Qt draws itself (file
// dialogs, standard buttons, the edit fields' context menus) Polish, whatever the system's
// language: the program speaks Polish only (and uses Qt's file dialogs, not the desktop's, which
// follow the desktop's language). Qt's translations come from Qt's own translations
// folder (Debian: qt6-translations-l10n); without them those texts stay English and false is
// returned. Qt's application display name is left unset, so that window titles on X11 read
// exactly the windows' captions (see zvp::ApplicationTitle()).
bool SetUpApplication(QApplication &app);

// The program's windows, created once in this order (members are built in declaration order)
// and alive until the program ends. Each is handed the windows it opens when this object builds
// them.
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

    MainWindow mainWindow;
    SettingsDialog settings; // creating it loads the stored settings
    AboutBox about;
    TransferDialog transfer;
    FileExistsDialog exists;
};

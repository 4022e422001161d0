#include "app/HelpLoader.h"

// Placeholder until the help window lands: help does nothing.
bool AppHelp(quint16, qint32, bool &callHelp)
{
    callHelp = false;
    return true;
}

void InstallHelpKeyFilter() {}

#pragma once

class QFileDialog;

// Gets one of the program's file dialogs ready to show: the customer sees whole figures in its
// size, kind and date columns (Qt's own defaults cut them to "292…KiB" and "15.12.2…6 14:48"),
// sizes and dates in Polish whatever the system's locale, and the name column takes the rest of
// the width.
void PrepareFileDialog(QFileDialog &dialog);

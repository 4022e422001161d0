/*
 * Constructs the main window and gives it its fixed caption.
 */
#include "app/UMain.h"

TForm1::TForm1(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("ZUVERAK zlecenia"));
}

/*
 * Defines the shared window pointers, null until something assigns them.
 */
#include "app/Forms.h"

TForm1 *Form1 = nullptr;
TFUstawienia *FUstawienia = nullptr;
TAboutBox *AboutBox = nullptr;
TTransfer *Transfer = nullptr;
TFExists *FExists = nullptr;

#pragma once

// The program's windows, created once at start in this order and alive until it ends.
// Like the forms of the original program they find each other through these pointers;
// tests create their own instances and set the pointers they need.
class TForm1;
class TFUstawienia;
class TAboutBox;
class TTransfer;
class TFExists;

extern TForm1 *Form1;
extern TFUstawienia *FUstawienia;
extern TAboutBox *AboutBox;
extern TTransfer *Transfer;
extern TFExists *FExists;

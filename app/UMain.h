#pragma once

#include <QMainWindow>

// The main window: the order's file list and note.
class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
};

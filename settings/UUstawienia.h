#pragma once

#include <QDialog>

class TFUstawienia : public QDialog
{
    Q_OBJECT
public:
    explicit TFUstawienia(QWidget *parent = nullptr);
};

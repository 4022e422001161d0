#pragma once

#include <QDialog>

class TTransfer : public QDialog
{
    Q_OBJECT
public:
    explicit TTransfer(QWidget *parent = nullptr);
};

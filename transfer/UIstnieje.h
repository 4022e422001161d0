/*
 * Declares a QDialog subclass that can be constructed without a parent.
 */
#pragma once

#include <QDialog>

class TFExists : public QDialog
{
    Q_OBJECT
public:
    explicit TFExists(QWidget *parent = nullptr);
};

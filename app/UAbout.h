#pragma once

#include <QDialog>

#include <memory>

class QLabel;

namespace Ui {
class TAboutBox;
}

// The about box: the program's picture, name, version and a notice line.
class TAboutBox : public QDialog
{
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *parent = nullptr);
    ~TAboutBox() override;

    QLabel *ProgramIcon = nullptr;
    QLabel *Comments = nullptr;

private:
    std::unique_ptr<Ui::TAboutBox> ui;
};

#pragma once

#include <QDialog>

#include <memory>

class QLabel;

namespace Ui {
class AboutBox;
}

// The about box: the program's picture, name, version and a notice line.
class AboutBox : public QDialog
{
    Q_OBJECT
public:
    explicit AboutBox(QWidget *parent = nullptr);
    ~AboutBox() override;

    QLabel *ProgramIcon = nullptr;
    QLabel *Comments = nullptr;

private:
    std::unique_ptr<Ui::AboutBox> m_ui;
};

#pragma once

#include "order/OrderSender.h"

#include <QDialog>

#include <memory>

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
namespace Ui { class FileExistsDialog; }

// How the server's copy of a file compares with the local file.
enum TSizeRelation { srServerSmaller = 1, srSameSize = 2, srServerLarger = 3 };

// The file-exists dialog: the server already holds a non-empty file of the name about to be
// sent, and the user decides what to do with it.
class FileExistsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FileExistsDialog(QWidget *parent = nullptr);
    ~FileExistsDialog() override;

    // The controls of the form.
    QLabel *LUwaga, *LPlik, *LNazwa, *LJuzNaSerwerze, *LRozmiarNaSerwerze, *LRozmiarServ, *LRozmiarLokalny, *LRozmiarLoc;
    QGroupBox *Wybor;                                  // "Co wykonać? "
    QRadioButton *WyborPierwszy, *WyborOdPoczatku, *WyborPrzerwij; // its three items
    QPushButton *OK;

    // Shows the dialog modally for `fileName` with both sizes (64 bits: a server copy may be
    // larger than any list entry can be) and returns the choice.
    TExistsChoice AskWhatToDo(const QString &fileName, qint64 serverSize, qint64 localSize);
    // The same question without waiting for the answer: the dialog is shown application-modal
    // and `answered` follows when it closes, however it is closed.
    void Ask(const QString &fileName, qint64 serverSize, qint64 localSize);

    // The text of the first option for a relation, and what that option answers.
    static QString FirstOptionText(TSizeRelation relation);

    // The selected item of Wybor (0 to 2).
    int WyborItemIndex() const;
    void setWyborItemIndex(int index);
    QRadioButton *WyborItem(int index) const;

    TSizeRelation SizeRelation = srSameSize; // of the current showing
    TExistsChoice Choice = ecSkip;

Q_SIGNALS:
    void answered(TExistsChoice choice);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void Prepare(const QString &fileName, qint64 serverSize, qint64 localSize);
    void FormHide();
    std::unique_ptr<Ui::FileExistsDialog> ui;
};

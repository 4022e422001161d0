/*
 * Asks what to do with a file that is already on the server: resume or skip it, send it from the
 * start, or stop. Prepare compares the sizes and words the first option to match; when the dialog
 * hides, FormHide turns the selected button into Choice. AskWhatToDo blocks and returns Choice,
 * while Ask returns at once and the answer arrives by the `answered` signal.
 */
#include "transfer/FileExistsDialog.h"

#include "ui/FormScale.h"
#include "ui/MessageBoxes.h"
#include "order/Order.h"
#include "ui_FileExistsDialog.h"

FileExistsDialog::FileExistsDialog(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::FileExistsDialog>())
{
    ui->setupUi(this);
    LUwaga = ui->LUwaga;
    LPlik = ui->LPlik;
    LNazwa = ui->LNazwa;
    LJuzNaSerwerze = ui->LJuzNaSerwerze;
    LRozmiarNaSerwerze = ui->LRozmiarNaSerwerze;
    LRozmiarServ = ui->LRozmiarServ;
    LRozmiarLokalny = ui->LRozmiarLokalny;
    LRozmiarLoc = ui->LRozmiarLoc;
    Wybor = ui->Wybor;
    WyborPierwszy = ui->WyborPierwszy;
    WyborOdPoczatku = ui->WyborOdPoczatku;
    WyborPrzerwij = ui->WyborPrzerwij;
    OK = ui->OK;
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(481, 263);
    zvp::ScaleFormToFont(this);
    zvp::setHelpContext(this, 500);
    // Choice is set when the dialog hides, before `finished`.
    connect(this, &QDialog::finished, this, [this] { Q_EMIT answered(Choice); });
}

QString FileExistsDialog::FirstOptionText(TSizeRelation relation)
{
    switch (relation) {
    case srServerSmaller:
        return QStringLiteral("Dokończyć przesyłanie (na serwerze znajduje się początkowa część pliku)");
    case srSameSize:
        return QStringLiteral("Przejść do następnego pliku (pliki są tej samej wielkości, zapewne są takie same)");
    case srServerLarger:
        return QStringLiteral("Przejść do następnego pliku (plik na serwerze jest większy)");
    }
    return {};
}

FileExistsDialog::~FileExistsDialog() = default;

QRadioButton *FileExistsDialog::WyborItem(int index) const
{
    switch (index) {
    case 0: return WyborPierwszy;
    case 1: return WyborOdPoczatku;
    case 2: return WyborPrzerwij;
    }
    return nullptr;
}

int FileExistsDialog::WyborItemIndex() const
{
    for (int i = 0; i < 3; ++i)
        if (WyborItem(i)->isChecked())
            return i;
    // With no button checked the first option counts as selected.
    return 0;
}

// An index outside 0 to 2 leaves the selection as it is.
void FileExistsDialog::setWyborItemIndex(int index)
{
    if (QRadioButton *item = WyborItem(index))
        item->setChecked(true);
}

TExistsChoice FileExistsDialog::AskWhatToDo(const QString &fileName, qint64 serverSize, qint64 localSize)
{
    Prepare(fileName, serverSize, localSize);
    exec();
    // The result of exec() is not used: hiding the dialog has already set Choice, also when it was
    // closed by its close box.
    return Choice;
}

void FileExistsDialog::Ask(const QString &fileName, qint64 serverSize, qint64 localSize)
{
    Prepare(fileName, serverSize, localSize);
    // Set before show(), since a change of modality does not take effect on a window already
    // visible.
    setWindowModality(Qt::ApplicationModal);
    show();
}

void FileExistsDialog::Prepare(const QString &fileName, qint64 serverSize, qint64 localSize)
{
    // With 300 bytes on the server and 1000 here the first option offers to resume; with 1000 and
    // 1000 it offers to skip.
    if (serverSize < localSize)
        SizeRelation = srServerSmaller;
    else if (serverSize > localSize)
        SizeRelation = srServerLarger;
    else
        SizeRelation = srSameSize;
    WyborPierwszy->setText(FirstOptionText(SizeRelation));
    LNazwa->setText(fileName);
    LRozmiarServ->setText(FormatSize(serverSize) + QLatin1Char(' '));
    LRozmiarLoc->setText(FormatSize(localSize) + QLatin1Char(' '));
    // The selection is kept from the last showing, as the user left it.
}

void FileExistsDialog::hideEvent(QHideEvent *event)
{
    FormHide();
    QDialog::hideEvent(event);
}

// Runs however the dialog closes, by OK or by the close box: both give the selected item.
void FileExistsDialog::FormHide()
{
    switch (WyborItemIndex()) {
    case 1:
        Choice = ecRestart;
        break;
    case 2:
        Choice = ecStop;
        break;
    default:
        // The first option has two meanings, so this test must agree with the wording in
        // FirstOptionText.
        Choice = SizeRelation == srServerSmaller ? ecResume : ecSkip;
        break;
    }
}

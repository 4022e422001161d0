/*
 * Asks what to do when a file is already on the server, and turns the selected radio button into
 * an answer. Both ways of asking first compare the two sizes, which decides the wording of the
 * first option. Hiding the dialog translates the selection into the choice, using the same size
 * relation. The blocking call then returns that choice, while the other one delivers it by signal.
 */
#include "transfer/UIstnieje.h"

#include "ui/FormScale.h"
#include "ui/MessageBoxes.h"
#include "order/Order.h"
#include "ui_UIstnieje.h"

TFExists::TFExists(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::TFExists>())
{
    ui->setupUi(this);
    Label1 = ui->Label1;
    Label2 = ui->Label2;
    LNazwa = ui->LNazwa;
    Label4 = ui->Label4;
    Label5 = ui->Label5;
    LRozmiarServ = ui->LRozmiarServ;
    Label6 = ui->Label6;
    LRozmiarLoc = ui->LRozmiarLoc;
    Wybor = ui->Wybor;
    WyborItem0 = ui->WyborItem0;
    WyborItem1 = ui->WyborItem1;
    WyborItem2 = ui->WyborItem2;
    OK = ui->OK;
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(481, 263);
    zvp::ScaleFormToFont(this);
    zvp::setHelpContext(this, 500);
    // Choice is set when the dialog hides, before `finished`.
    connect(this, &QDialog::finished, this, [this] { Q_EMIT answered(Choice); });
}

// These texts must agree with FormHide, which answers the first option with ecResume for
// srServerSmaller and with ecSkip for the other two relations.
QString TFExists::FirstOptionText(TSizeRelation relation)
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

// Defined here because the unique_ptr needs the complete Ui::TFExists to delete it, and the header
// only declares that class.
TFExists::~TFExists() = default;

QRadioButton *TFExists::WyborItem(int index) const
{
    switch (index) {
    case 0: return WyborItem0;
    case 1: return WyborItem1;
    case 2: return WyborItem2;
    }
    return nullptr;
}

int TFExists::WyborItemIndex() const
{
    for (int i = 0; i < 3; ++i)
        if (WyborItem(i)->isChecked())
            return i;
    // With nothing checked the first option counts as selected.
    return 0;
}

void TFExists::setWyborItemIndex(int index)
{
    // An index outside 0 to 2 yields null and leaves the selection alone.
    if (QRadioButton *item = WyborItem(index))
        item->setChecked(true);
}

TExistsChoice TFExists::AskWhatToDo(const QString &fileName, qint64 serverSize, qint64 localSize)
{
    Prepare(fileName, serverSize, localSize);
    // Returns after the dialog has hidden, so hideEvent has already set Choice.
    exec();
    return Choice;
}

void TFExists::Ask(const QString &fileName, qint64 serverSize, qint64 localSize)
{
    Prepare(fileName, serverSize, localSize);
    setWindowModality(Qt::ApplicationModal);
    show();
}

void TFExists::Prepare(const QString &fileName, qint64 serverSize, qint64 localSize)
{
    // Kept in a member because FormHide needs it again at closing. A server copy of 400 bytes
    // against 1000 local ones gives srServerSmaller, so the first option resumes.
    if (serverSize < localSize)
        SizeRelation = srServerSmaller;
    else if (serverSize > localSize)
        SizeRelation = srServerLarger;
    else
        SizeRelation = srSameSize;
    WyborItem0->setText(FirstOptionText(SizeRelation));
    LNazwa->setText(fileName);
    LRozmiarServ->setText(FormatSize(serverSize) + QLatin1Char(' '));
    LRozmiarLoc->setText(FormatSize(localSize) + QLatin1Char(' '));
    // The selection is kept from the last showing, as the user left it.
}

void TFExists::hideEvent(QHideEvent *event)
{
    FormHide();
    QDialog::hideEvent(event);
}

// Runs however the dialog closes, by OK or by the close box: both give the selected item.
void TFExists::FormHide()
{
    switch (WyborItemIndex()) {
    case 1:
        Choice = ecRestart;
        break;
    case 2:
        Choice = ecStop;
        break;
    default:
        // Item 0 has no fixed meaning: it resumes a shorter server copy and otherwise skips the
        // file.
        Choice = SizeRelation == srServerSmaller ? ecResume : ecSkip;
        break;
    }
}

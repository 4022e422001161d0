#include "app/MainWindow.h"

#include "app/FileDialogs.h"
#include "app/HelpLoader.h"
#include "app/FileListView.h"
#include "app/OrderFiles.h"
#include "app/OrderView.h"
#include "app/AboutBox.h"
#include "order/OrderModel.h"
#include "ui/MessageBoxes.h"
#include "settings/SettingsDialog.h"
#include "transfer/TransferDialog.h"
#include "ui_MainWindow.h"

#include <QCloseEvent>
#include <QCryptographicHash>
#include <QTextDocument>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QUrl>

namespace {

constexpr int HelpContextMain = 100;
constexpr int ClientWidth = 576;
constexpr int ClientHeight = 513;
constexpr int LowerPanelHeight = 141;
// The name column never gets narrower than this, however small the window.
constexpr int MinNameColumnWidth = 60;
constexpr int SizeColumnWidth = 100;
constexpr int StateColumnWidth = 100;

const QString ListFileFilters = QStringLiteral("Zestaw plików (*.zvk);;Wszystkie pliki (*)");

bool carriesLocalFiles(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return false;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            return true;
    return false;
}

// The "Stan" column is 100 pixels wide, enough for every state text at the small font the
// window was designed for. With the font in use a text may need more ("Trwa transmisja" would
// show as "Trwa transmi…"), so the column grows to the widest state text as a cell draws it.
int stateColumnWidth(const QTreeView *list)
{
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.font = list->font();
    option.features = QStyleOptionViewItem::HasDisplay;
    option.displayAlignment = Qt::AlignCenter;
    int width = StateColumnWidth;
    for (const QString &text : FileStateText) {
        option.text = text;
        width = qMax(width, list->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), list).width());
    }
    return width;
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), m_ui(std::make_unique<Ui::MainWindow>())
{
    m_ui->setupUi(this);
    Order = new OrderModel(this);
    ListaPlikow = m_ui->ListaPlikow;
    ListaPlikow->setModel(Order);
    TrescZlecenia = m_ui->TrescZlecenia;
    LRazemRozmiar = m_ui->LRazemRozmiar;
    zvp::setHelpContext(this, HelpContextMain);

    ListaPlikow->setColumnWidth(OrderModel::NameColumn, 300);
    ListaPlikow->setColumnWidth(OrderModel::SizeColumn, SizeColumnWidth);
    ListaPlikow->setColumnWidth(OrderModel::StateColumn, stateColumnWidth(ListaPlikow));

    // The lower panel keeps its height when the window grows; the list takes the rest.
    m_ui->Splitter->setStretchFactor(0, 1);
    m_ui->Splitter->setStretchFactor(1, 0);
    m_ui->Splitter->setSizes({ClientHeight - LowerPanelHeight - m_ui->Splitter->handleWidth(),
                             LowerPanelHeight});
    resize(ClientWidth, ClientHeight + menuBar()->sizeHint().height());
    if (QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());

    connect(m_ui->Wyczysc, &QAction::triggered, this, &MainWindow::WyczyscClick);
    connect(m_ui->Dodaj, &QAction::triggered, this, &MainWindow::DodajClick);
    connect(m_ui->Zaladuj, &QAction::triggered, this, &MainWindow::ZaladujClick);
    connect(m_ui->Zapisz, &QAction::triggered, this, &MainWindow::ZapiszClick);
    connect(m_ui->Koniec, &QAction::triggered, this, &MainWindow::KoniecClick);
    connect(m_ui->Wyslij, &QAction::triggered, this, &MainWindow::WyslijClick);
    connect(m_ui->Zerujstan, &QAction::triggered, this, &MainWindow::ZerujstanClick);
    connect(m_ui->Ustawienia, &QAction::triggered, this, &MainWindow::UstawieniaClick);
    connect(m_ui->Spistresci, &QAction::triggered, this, &MainWindow::SpistresciClick);
    connect(m_ui->Oprogramie, &QAction::triggered, this, &MainWindow::OprogramieClick);

    connect(ListaPlikow->header(), &QHeaderView::sectionClicked, this,
            &MainWindow::ListaPlikowColumnClick);
    connect(Order, &OrderModel::totalChanged, this, &MainWindow::ShowTotal);
    // The files are added (and refusals shown) once the drop is over: the program they were
    // dragged from is not held while a box waits for the customer.
    connect(ListaPlikow, &FileListView::filesDropped, this, &MainWindow::AddDroppedFiles, Qt::QueuedConnection);
    ListaPlikow->installEventFilter(this);
    // Files dropped on the note would end up as text in it: only the list takes them.
    TrescZlecenia->viewport()->installEventFilter(this);
    TrescZlecenia->installEventFilter(this);

    FormCreate();
}

MainWindow::~MainWindow()
{
    // The model goes after the window's controls: nothing is left to show its changes.
    disconnect(Order, nullptr, this, nullptr);
}

void MainWindow::FormCreate()
{
    LastSort = TLastSort::None;
    ListaPlikow->setAcceptDrops(true);
    Order->setOrderDirName(QString());
    BaseCaption = windowTitle();
    MarkSaved();
}

QAction *MainWindow::MenuCommand(const QString &name) const
{
    return findChild<QAction *>(name);
}

// ---- window events ---------------------------------------------------------------------------

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void MainWindow::FormResize()
{
    const int width = this->width() - ListaPlikow->columnWidth(OrderModel::SizeColumn)
                      - ListaPlikow->columnWidth(OrderModel::StateColumn) - 25;
    ListaPlikow->setColumnWidth(OrderModel::NameColumn, qMax(width, MinNameColumnWidth));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!ChangesSavedOrDropped()) {
        event->ignore();
        return;
    }
    ListaPlikow->setAcceptDrops(false);
    ListaPlikow->viewport()->setAcceptDrops(false);
    QMainWindow::closeEvent(event);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ListaPlikow && event->type() == QEvent::KeyPress) {
        ListaPlikowKeyDown(static_cast<QKeyEvent *>(event)->key());
        return false; // the list view gets the key as well
    }
    if (watched == TrescZlecenia && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::InsertLineSeparator)) {
        // Shift+Enter would put a line separator (U+2028) into the note, which start.txt
        // carries as it is; a line break typed by the customer is an ordinary one.
        TrescZlecenia->textCursor().insertBlock();
        return true;
    }
    if (watched == TrescZlecenia || watched == TrescZlecenia->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            if (carriesLocalFiles(drop->mimeData())) {
                drop->ignore();
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- the list --------------------------------------------------------------------------------

void MainWindow::ShowTotal()
{
    LRazemRozmiar->setText(FormatSize(Order->TotalSize()) + QLatin1Char(' '));
}

// The caption names the order directory that the next "Wyślij" continues, and nothing when it
// makes a new one.
void MainWindow::ShowOrderDirName()
{
    const QString &dir = Order->Value().OrderDirName;
    setWindowTitle(dir.isEmpty() ? BaseCaption : BaseCaption + QStringLiteral(" - ") + dir);
}

void MainWindow::AfterAdding()
{
    ShowTotal();
    // The new last row is selected but the view stays where it is.
    ListaPlikow->SetCurrentRowInPlace(Order->Count() - 1);
}

void MainWindow::ListaPlikowKeyDown(int key)
{
    if (key != Qt::Key_Delete)
        return;
    const QModelIndexList selected = ListaPlikow->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    const int row = selected.first().row();
    Order->Remove(row);
    const int count = Order->Count();
    if (row < count)
        ListaPlikow->setCurrentIndex(Order->index(row, 0));
    else if (count > 0)
        ListaPlikow->setCurrentIndex(Order->index(count - 1, 0));
}

void MainWindow::ListaPlikowColumnClick(int column)
{
    const QString caption = Order->headerData(column, Qt::Horizontal).toString();
    int sortColumn;
    TLastSort sort;
    if (caption == QLatin1String("Nazwa pliku")) {
        sortColumn = OrderModel::NameColumn;
        sort = LastSort == TLastSort::NameAsc ? TLastSort::NameDesc : TLastSort::NameAsc;
    } else if (caption == QLatin1String("Rozmiar")) {
        sortColumn = OrderModel::SizeColumn;
        sort = LastSort == TLastSort::SizeDesc ? TLastSort::SizeAsc : TLastSort::SizeDesc;
    } else {
        sortColumn = OrderModel::StateColumn;
        sort = LastSort == TLastSort::StateDesc ? TLastSort::StateAsc : TLastSort::StateDesc;
    }
    const bool ascending =
        sort == TLastSort::NameAsc || sort == TLastSort::SizeAsc || sort == TLastSort::StateAsc;
    Order->sort(sortColumn, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    LastSort = sort;
}

void MainWindow::AddDroppedFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        AddFileToList(*Order, path, stPrepared, this);
    AfterAdding();
}

// ---- menu commands ---------------------------------------------------------------------------

void MainWindow::WyczyscClick()
{
    if (!ChangesSavedOrDropped())
        return;
    Order->Clear();
    setWindowTitle(BaseCaption);
    // The note stays; the list it was saved with is no longer shown.
    m_listFile.clear();
    MarkSaved();
}

void MainWindow::DodajClick()
{
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("DodajPlik"));
    PrepareFileDialog(dialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters({QStringLiteral("Wszystkie pliki (*)"), QStringLiteral("Postscript (*.prn)"),
                           QStringLiteral("Acrobat (*.pdf)")});
    if (dialog.exec() != QDialog::Accepted)
        return;
    for (const QString &path : dialog.selectedFiles())
        AddFileToList(*Order, QDir::toNativeSeparators(path), stPrepared, this);
    AfterAdding();
}

void MainWindow::ZaladujClick()
{
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("LoadFileList"));
    PrepareFileDialog(dialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(ListFileFilters.split(QStringLiteral(";;")));
    dialog.setDefaultSuffix(QStringLiteral("zvk"));
    if (!ChangesSavedOrDropped())
        return;
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    LoadList(dialog.selectedFiles().first());
}

void MainWindow::LoadList(const QString &listFile)
{
    Order->Clear();
    bool whole = false;
    ReadListFile(*Order, listFile, this, &whole);
    // The note saved with the list comes back with it; a list saved without one leaves the note
    // field as the customer typed it.
    if (!Order->Value().Note.isEmpty()) {
        QString note = Order->Value().Note;
        TrescZlecenia->setPlainText(note.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n')));
    }
    // A list not read whole is not written over unasked.
    m_listFile = whole ? listFile : QString();
    ShowOrderDirName();
    AfterAdding();
    MarkSaved();
}

void MainWindow::ZapiszClick()
{
    SaveListAs();
}

bool MainWindow::SaveListTo(const QString &fileName)
{
    Order->setNote(TrescZlecenia->document()->toRawText());
    if (!WriteListFile(*Order, fileName, this))
        return false;
    m_listFile = fileName;
    MarkSaved();
    return true;
}

QByteArray MainWindow::SavedState() const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&hash](const QString &text) {
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(text.constData()), text.size() * 2));
        hash.addData(QByteArrayView("\0\0", 2));
    };
    add(Order->Value().OrderDirName);
    add(TrescZlecenia->document()->toRawText());
    for (const TOrderEntry &entry : Order->Value().Entries) {
        add(entry.Path);
        // The list file keeps a skipped entry as prepared.
        add(QString::number(entry.State == stSkipped ? stPrepared : entry.State));
    }
    return hash.result();
}

void MainWindow::MarkSaved()
{
    m_saved = SavedState();
}

bool MainWindow::ChangesSavedOrDropped()
{
    if (SavedState() == m_saved)
        return true;
    switch (zvp::AskToSave(this, QStringLiteral("Zapisać zmiany w zestawie plików?"))) {
    case zvp::SaveAnswer::Save:
        return m_listFile.isEmpty() ? SaveListAs() : SaveListTo(m_listFile);
    case zvp::SaveAnswer::Discard:
        return true;
    case zvp::SaveAnswer::Cancel:
        break;
    }
    return false;
}

bool MainWindow::SaveListAs()
{
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("SaveFileList"));
    PrepareFileDialog(dialog);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(ListFileFilters.split(QStringLiteral(";;")));
    dialog.setDefaultSuffix(QStringLiteral("zvk"));
    if (!m_listFile.isEmpty())
        dialog.selectFile(m_listFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    return SaveListTo(dialog.selectedFiles().first());
}

void MainWindow::KoniecClick()
{
    close();
}

void MainWindow::WyslijClick()
{
    // start.txt tells the print shop who sends the order: without a company and an e-mail the
    // customer fills them in first, or the order is not sent.
    SettingsDialog *settings = m_windows.settings;
    if (settings && !settings->Values().HaveCustomerDetails()) {
        settings->exec();
        if (!settings->Values().HaveCustomerDetails())
            return;
    }
    if (m_windows.transfer) {
        SendList(*m_windows.transfer, settings ? settings->Values() : TSettings::Defaults(), *Order,
                 TrescZlecenia);
        // An order of no list file that went whole is on the server: nothing to keep. A list
        // file's copy on the disk lags behind (its order directory, its states) until it is
        // saved, and a send from it as it is would make a second order.
        if (m_listFile.isEmpty() && m_windows.transfer->Sender->EndedAs() == TOrderSender::Outcome::Completed)
            MarkSaved();
    }
    ShowOrderDirName();
}

void MainWindow::ZerujstanClick()
{
    Order->ResetStates();
}

void MainWindow::UstawieniaClick()
{
    if (m_windows.settings)
        m_windows.settings->exec();
}

void MainWindow::SpistresciClick()
{
    AppHelp(0, 0);
}

void MainWindow::OprogramieClick()
{
    if (m_windows.about)
        m_windows.about->exec();
}

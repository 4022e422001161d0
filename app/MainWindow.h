#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>

class QAction;
class AboutBox;
class SettingsDialog;
class TransferDialog;
class QLabel;
class QPlainTextEdit;
class FileListView;
class OrderModel;

namespace Ui {
class MainWindow;
}

// The last sort done by a click on a column header.
enum class TLastSort { None, NameAsc, NameDesc, SizeAsc, SizeDesc, StateAsc, StateDesc };

// The main window: the order's file list and note.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The order this window shows and edits: its entries, its total and its order directory
    // (empty: the next send makes a new one). The note stays in TrescZlecenia until it is sent
    // or saved with the list.
    OrderModel *Order = nullptr;

    // The form's controls (see MainWindow.ui).
    FileListView *ListaPlikow = nullptr;     // the order's files, one row per entry
    QPlainTextEdit *TrescZlecenia = nullptr; // the order note
    QLabel *LRazemRozmiar = nullptr;         // the total size

    TLastSort LastSort = TLastSort::None;
    QString BaseCaption;               // the caption as created

    // Menu commands.
    void WyczyscClick();
    void DodajClick();
    void ZaladujClick();
    // The list file in place of the list shown (as "Załaduj listę z dysku" does once a file is
    // chosen; `zvp ZESTAW.zvk` too): its entries, its order directory, error boxes for what
    // cannot be read.
    void LoadList(const QString &listFile);
    void ZapiszClick();
    void KoniecClick();
    // Before the list and the note shown are dropped (Koniec, the close box, Wyczyść, Załaduj):
    // when they changed since they were last loaded or saved (or, for a list of no file, since
    // they were sent whole), asks "Zapisać zmiany w zestawie plików?". True to go on: saved
    // ("Zapisz", to the list's file, or to a file the customer names), or "Nie zapisuj"; false
    // for "Anuluj" and for a save that did not happen.
    bool ChangesSavedOrDropped();
    // The list file the list was last loaded from or saved to (empty: none).
    QString ListFileName() const { return m_listFile; }
    void WyslijClick();
    void ZerujstanClick();
    void UstawieniaClick();
    void SpistresciClick();
    void OprogramieClick();

    // Sorts by the column whose header was clicked.
    void ListaPlikowColumnClick(int column);
    // Adds dropped files and folders.
    void AddDroppedFiles(const QStringList &paths);

    // The total label and the selection after a batch of files was added.
    void AfterAdding();

    // The windows that the menu commands open (any may be null: the command then does nothing).
    struct Windows {
        SettingsDialog *settings = nullptr;
        AboutBox *about = nullptr;
        TransferDialog *transfer = nullptr;
    };
    void setWindows(const Windows &windows) { m_windows = windows; }
    const Windows &MenuWindows() const { return m_windows; }

    // The menu command of an action's object name (Wyczysc, Dodaj, ...).
    QAction *MenuCommand(const QString &name) const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void FormResize();
    void ListaPlikowKeyDown(int key);
    void ShowTotal();
    void ShowOrderDirName();
    // Writes the list and the note to `fileName` (the error box on failure).
    bool SaveListTo(const QString &fileName);
    // Asks for a file name and saves there; false when cancelled or not written.
    bool SaveListAs();
    // What a saved list holds of the window: the order directory, the entries and their states,
    // the note.
    QByteArray SavedState() const;
    void MarkSaved();

    std::unique_ptr<Ui::MainWindow> m_ui;
    Windows m_windows;
    QString m_listFile;
    QByteArray m_saved; // SavedState() when the list was last loaded, saved or sent whole
};

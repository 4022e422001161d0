// The edges of an order, through the main window and the real dialogs against a real FTP server:
// two files that reach the server under one name, an order interrupted while its end marker
// goes, files that changed after they were added, things that are not regular files, names a
// server may read as a path, list files that are not lists, the caption after a load, the
// settings dialog cancelled, a list saved in a folder where no new file can be made, one file
// spelled two ways, the note as typed, boxes raised by a drop, the file-exists dialog's keys.
#include "app/OrderView.h"
#include "app/UFiles.h"
#include "app/UMain.h"
#include "ftp/FtpClient.h"
#include "platform/CodePage.h"
#include "platform/SettingsStore.h"
#include "settings/UUstawienia.h"
#include "support/ModalWatcher.h"
#include "support/OrderRig.h"
#include "support/PyFtpServer.h"
#include "support/TempSettings.h"
#include "support/TestFiles.h"
#include "transfer/MKComp.h"
#include "transfer/UIstnieje.h"
#include "transfer/UTransfer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/fsuid.h>
#endif

#include <thread>

namespace {
const QString Sent = QStringLiteral("Przesłany");
const QString Prepared = QStringLiteral("Przygotowany");
const QString Finished = QStringLiteral("Transmisja zakończona");
const QString Failed = QStringLiteral("Błąd transmisji");
const QString ReadError = QStringLiteral("Wystąpiły błędy podczas odczytu pliku");
const QString NothingToSend = QStringLiteral("Nie ma plików do wysłania!");
// An order directory of an earlier order of the same customer.
const QString EarlierDir = QStringLiteral("2009-12-24_08-00");

// The texts of the boxes as a message box shows them (line ends as LF).
QString notAFolderText(const QString &path)
{
    return path + QStringLiteral(":\nTo jest folder, a nie plik.\nDo listy można dodawać tylko pliki");
}
QString notAFileText(const QString &path)
{
    return path + QStringLiteral(":\nTo nie jest zwykły plik, lecz urządzenie, potok lub gniazdo.\n"
                                 "Do listy można dodawać tylko pliki");
}
QString backslashText(const QString &path)
{
    return path + QStringLiteral(":\nNie można wysyłać plików, których nazwa zawiera znak \\\n"
                                 "Serwer drukarni mógłby odczytać taką nazwę jako ścieżkę");
}
QString duplicateText(const QString &path)
{
    return path + QStringLiteral(":\nPlik jest już na liście do wysłania");
}
} // namespace

class TestOrderEdges : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void twoNamesOneWireName_data();
    void twoNamesOneWireName();
    void endMarkerInterrupted_data();
    void endMarkerInterrupted();
    void fileChangedSize_data();
    void fileChangedSize();
    void fileOutgrewLimits_data();
    void fileOutgrewLimits();
    void figuresNearTheLimits();
    void fileReplacedByPipe();
    void notAddable_data();
    void notAddable();
    void listFileLoad_data();
    void listFileLoad();
    void settingsCancelled_data();
    void settingsCancelled();
    void saveListInLockedFolder();
    void noteAsTyped_data();
    void noteAsTyped();
    void dropBoxesAfterTheDrop();
    void existsDialogKeys_data();
    void existsDialogKeys();

private:
    QString localPath(const QString &name) const { return m_rig->local->filePath(name); }
    // Sends the order with "Wyślij" of the main window; the dialog's button is clicked once the
    // order has ended.
    void sendFromMenu();
    // The next file dialog of the main window takes `text` as typed into its name field.
    void answerFileDialog(const QString &text);
    void loadListThroughMenu(const QString &listFile);
    // Drops local paths on the list; whether the drop was accepted.
    bool drop(const QStringList &paths);
    QStringList listPaths() const;
    QStringList listStates() const;
    QStringList orderDirectories() const;
    // Calls `react` (after the client's own handler) for every trace line starting with `prefix`.
    void onTrace(const QString &prefix, std::function<void()> react);
    // Makes the main window show an earlier order's list, as loaded from its list file.
    void showEarlierOrder();

    std::unique_ptr<TempSettings> m_settings;
    std::unique_ptr<OrderRig> m_rig;
    std::unique_ptr<TForm1> m_form;
    QString m_fileDialogText;
    bool m_fileDialogStayedOpen = false;
};

void TestOrderEdges::initTestCase()
{
    m_settings = std::make_unique<TempSettings>();
    QVERIFY(m_settings->isValid());
    QVERIFY(OrderRig::useLoopbackDeployment());
}

void TestOrderEdges::init()
{
    m_settings->clear();
    m_rig = std::make_unique<OrderRig>();
    QString why;
    QVERIFY2(m_rig->start(&why), qPrintable(why));
    m_form = std::make_unique<TForm1>();
    m_rig->attach(*m_form);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_fileDialogStayedOpen = false;
    m_rig->onOtherModal = [this](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return;
        // The name field is what the dialog reads when it is accepted.
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->setDirectory(m_rig->local->path());
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(m_fileDialogText);
        static_cast<QDialog *>(dialog)->accept();
        if (dialog->isVisible()) {
            m_fileDialogStayedOpen = true;
            static_cast<QDialog *>(dialog)->reject();
        }
    };
}

void TestOrderEdges::cleanup()
{
    QVERIFY(!m_fileDialogStayedOpen);
    m_form.reset();
    m_rig.reset();
}

void TestOrderEdges::sendFromMenu()
{
    m_rig->endStatus.clear();
    m_rig->endButton.clear();
    m_rig->clickWhenEnded();
    m_form->menuCommand(QStringLiteral("Wyslij"))->trigger();
}

void TestOrderEdges::answerFileDialog(const QString &text)
{
    m_fileDialogText = text;
}

void TestOrderEdges::loadListThroughMenu(const QString &listFile)
{
    answerFileDialog(listFile);
    m_form->menuCommand(QStringLiteral("Zaladuj"))->trigger();
}

bool TestOrderEdges::drop(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    QMimeData data;
    data.setUrls(urls);
    QWidget *target = m_form->ListaPlikow->viewport();
    const QPoint at = target->rect().center();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &move);
    QDropEvent dropped(at, actions, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &dropped);
    return enter.isAccepted() && dropped.isAccepted();
}

QStringList TestOrderEdges::listPaths() const
{
    QStringList paths;
    for (int i = 0; i < m_form->ListaPlikow->topLevelItemCount(); ++i)
        paths << m_form->ListaPlikow->topLevelItem(i)->text(colName);
    return paths;
}

QStringList TestOrderEdges::listStates() const
{
    QStringList states;
    for (int i = 0; i < m_form->ListaPlikow->topLevelItemCount(); ++i)
        states << m_form->ListaPlikow->topLevelItem(i)->text(colState);
    return states;
}

QStringList TestOrderEdges::orderDirectories() const
{
    return QDir(m_rig->server->root() + QStringLiteral("/zamowienia")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

void TestOrderEdges::onTrace(const QString &prefix, std::function<void()> react)
{
    TFtpClient *ftp = m_rig->transfer->FtpC;
    auto own = ftp->OnDisplay;
    ftp->OnDisplay = [own, prefix, react](QObject *sender, QString &msg) {
        own(sender, msg);
        if (msg.startsWith(prefix))
            react();
    };
}

void TestOrderEdges::showEarlierOrder()
{
    const QString earlier = m_rig->makeFile(QStringLiteral("wczesniejszy.pdf"), 700);
    const QString listFile = localPath(QStringLiteral("wczesniejsze.zvk"));
    QFile f(listFile);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(EarlierDir.toLatin1() + "\r\n\"" + QFile::encodeName(earlier) + "\" 2\r\n");
    f.close();
    loadListThroughMenu(listFile);
    QCOMPARE(m_form->OrderDirName, EarlierDir);
    QCOMPARE(m_form->windowTitle(), QStringLiteral("ZUVERAK zlecenia - ") + EarlierDir);
    QVERIFY(m_rig->putOnServer(EarlierDir, QStringLiteral("wczesniejszy.pdf"), OrderRig::contents(earlier)));
}

// ---- Two files that the code page turns into one name on the server ------------------------

void TestOrderEdges::twoNamesOneWireName_data()
{
    QTest::addColumn<int>("answer");          // to the file-exists dialog for the second file
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<int>("onServer");        // which file the server holds under the shared name
    QTest::addColumn<QString>("endStatus");
    QTest::newRow("sent again") << 1 << QStringList{Sent, Sent} << 1 << Finished;
    QTest::newRow("no further files") << 2 << QStringList{Sent, Prepared} << 0 << Finished;
}

void TestOrderEdges::twoNamesOneWireName()
{
    QFETCH(int, answer);
    QFETCH(QStringList, states);
    QFETCH(int, onServer);
    QFETCH(QString, endStatus);
    // Cyrillic letters are not in windows-1250: both names go as "????.pdf".
    const QStringList files{m_rig->makeFile(QStringLiteral("Меню.pdf"), 3000),
                            m_rig->makeFile(QStringLiteral("Мапа.pdf"), 5000)};
    QCOMPARE(zvp::CodePage::ansi().encode(QFileInfo(files[1]).fileName()), QByteArray("????.pdf"));
    for (const QString &p : files)
        QVERIFY(AddFileToList(m_form->ListaPlikow, p, stPrepared, m_form->TotalSize));
    m_rig->answers.push_back({answer, false});

    sendFromMenu();
    QCOMPARE(m_rig->endStatus, endStatus);
    // The customer was asked about the second file, with the server's copy of the first.
    QCOMPARE(m_rig->existsSeen,
             QStringList{QStringLiteral("Мапа.pdf|") + FormatSize(3000) + QStringLiteral(" |") + FormatSize(5000)
                         + QStringLiteral(" |Dokończyć przesyłanie (na serwerze znajduje się początkowa część pliku)")});
    QCOMPARE(listStates(), states);
    QCOMPARE(OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("????.pdf"))),
             OrderRig::contents(files[onServer]));
}

// ---- "Przerwij" while the end marker goes -------------------------------------------------

void TestOrderEdges::endMarkerInterrupted_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("Przerwij") << false;
    QTest::newRow("close box") << true;
}

void TestOrderEdges::endMarkerInterrupted()
{
    QFETCH(bool, closeBox);
    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 3000);
    const QString b = m_rig->makeFile(QStringLiteral("b.pdf"), 40000);
    for (const QString &p : {a, b})
        QVERIFY(AddFileToList(m_form->ListaPlikow, p, stPrepared, m_form->TotalSize));
    TTransfer *transfer = m_rig->transfer.get();
    onTrace(QStringLiteral("> STOR koniec.txt"), [transfer, closeBox] {
        QTimer::singleShot(0, transfer, [transfer, closeBox] {
            if (closeBox)
                transfer->close();
            else
                transfer->Przerwij->click();
        });
    });
    sendFromMenu();
    QCOMPARE(m_rig->transfer->StatusText(), QStringLiteral("Transmisja przerwana"));
    QCOMPARE(listStates(), (QStringList{Sent, Sent}));
    QCOMPARE(m_form->OrderDirName, OrderRig::FixedDir);

    // Later, after a restart of the program, "Wyślij" delivers the end marker, and nothing else.
    m_rig->renewTransferDialog();
    sendFromMenu();
    QCOMPARE(m_rig->watcher->texts, QStringList{});
    QCOMPARE(m_rig->endStatus, Finished);
    QCOMPARE(OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("koniec.txt"))),
             QByteArray("zlecenia@zolw.pl\r\nFirma Drukarnia \xAF\xF3\xB3w zako\xF1" "czy\xB3" "a przesy\xB3"
                        "anie plik\xF3w\r\n\r\n"));
    QVERIFY(!m_rig->trace().contains(QStringLiteral("a.pdf")));
    QVERIFY(!m_rig->trace().contains(QStringLiteral("b.pdf")));
    QCOMPARE(OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("b.pdf"))), OrderRig::contents(b));

    // Complete now: nothing is owed any more.
    sendFromMenu();
    QCOMPARE(m_rig->watcher->texts, QStringList{NothingToSend});
}

// ---- Files that changed after they were added ---------------------------------------------

void TestOrderEdges::fileChangedSize_data()
{
    QTest::addColumn<qint64>("newSize");   // of b.pdf, listed with 5000 bytes
    QTest::addColumn<bool>("whileSent");   // changed while a.pdf goes, not before "Wyślij"
    QTest::newRow("grew before Wyślij") << qint64(9000) << false;
    QTest::newRow("grew while the order went") << qint64(9000) << true;
    QTest::newRow("shrank before Wyślij") << qint64(1000) << false;
}

void TestOrderEdges::fileChangedSize()
{
    QFETCH(qint64, newSize);
    QFETCH(bool, whileSent);
    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 3000);
    const QString b = m_rig->makeFile(QStringLiteral("b.pdf"), 5000);
    for (const QString &p : {a, b})
        QVERIFY(AddFileToList(m_form->ListaPlikow, p, stPrepared, m_form->TotalSize));
    auto change = [this, newSize] { m_rig->makeFile(QStringLiteral("b.pdf"), newSize); };
    if (whileSent)
        onTrace(QStringLiteral("> STOR a.pdf"), change);
    else
        change();
    QCOMPARE(QFileInfo(b).size(), whileSent ? 5000 : newSize);

    sendFromMenu();
    QCOMPARE(m_rig->endStatus, Finished);
    QCOMPARE(listStates(), (QStringList{Sent, Sent}));
    QCOMPARE(OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("b.pdf"))), OrderRig::contents(b));
    const qint64 total = 3000 + newSize;
    TTransfer *t = m_rig->transfer.get();
    QCOMPARE(t->LRazemRozmiar->text(), FormatSize(total) + QStringLiteral(" bajtów"));
    QCOMPARE(t->LWyslanoRozmiar->text(), FormatSize(total) + QStringLiteral(" bajtów"));
    QCOMPARE(t->LPozostajeRozmiar->text(), QStringLiteral("0 bajtów"));
    QCOMPARE(t->ProgAll->Max(), int(total / 100));
    QCOMPARE(t->ProgAll->Position(), t->ProgAll->Max());
}

void TestOrderEdges::fileOutgrewLimits_data()
{
    QTest::addColumn<QStringList>("files");     // "name:size" in list order
    QTest::addColumn<qint64>("grownSize");      // of the first file, after it was added
    QTest::addColumn<QString>("message");       // %P: the first file's path
    const qint64 mb1000 = 1048576000;
    QTest::newRow("a file past 1000 MB")
        << QStringList{QStringLiteral("duzy.prn:%1").arg(mb1000), QStringLiteral("maly.pdf:2000")} << mb1000 + 1
        << "%P:\nPlik powiększył się po dodaniu do listy.\nWielkość pliku nie może przekraczać 1000MB";
    // Each file under 1000 MB, the order past 2000 MB: the sums of the dialog pass 2 GiB.
    QTest::newRow("the order past 2000 MB")
        << QStringList{QStringLiteral("maly.pdf:1000"), QStringLiteral("a.prn:%1").arg(mb1000 - 1000),
                       QStringLiteral("b.prn:%1").arg(mb1000 - 1000)}
        << qint64(2001000)
        << "%P:\nPliki powiększyły się po dodaniu do listy.\nWielkość wszystkich plików nie może przekraczać 2000MB";
}

void TestOrderEdges::fileOutgrewLimits()
{
    QFETCH(QStringList, files);
    QFETCH(qint64, grownSize);
    QFETCH(QString, message);
    QStringList paths;
    for (const QString &f : files) {
        const QString path = makeTestFile(localPath(f.section(u':', 0, 0)), f.section(u':', 1).toLongLong());
        QVERIFY(AddFileToList(m_form->ListaPlikow, path, stPrepared, m_form->TotalSize));
        paths << path;
    }
    QVERIFY(QFile::resize(paths.first(), grownSize));
    // No file of the order may start: should one, the order is stopped rather than a gigabyte
    // sent.
    bool started = false;
    TTransfer *transfer = m_rig->transfer.get();
    for (const QString &p : paths)
        onTrace(QStringLiteral("> STOR ") + QFileInfo(p).fileName(), [&started, transfer] {
            started = true;
            QTimer::singleShot(0, transfer->Przerwij, &QPushButton::click);
        });

    sendFromMenu();
    QVERIFY(!started);
    QCOMPARE(m_rig->watcher->texts, QStringList{QString(message).replace(QStringLiteral("%P"), paths.first())});
    QCOMPARE(m_rig->endStatus, Failed);
    QCOMPARE(m_rig->endButton, QStringLiteral("Zamknij"));
    QCOMPARE(listStates(), QStringList(paths.size(), Prepared));
    QCOMPARE(QDir(m_rig->orderPath(OrderRig::FixedDir)).entryList(QDir::Files), QStringList{QStringLiteral("start.txt")});
}

// The dialog's figures count in 64 bits: a list at its limit whose file grew past 2 GiB in all.
void TestOrderEdges::figuresNearTheLimits()
{
    const qint64 mb1000 = 1048576000;
    const QString a = makeTestFile(localPath(QStringLiteral("a.prn")), mb1000);
    const QString b = makeTestFile(localPath(QStringLiteral("b.prn")), mb1000);
    QVERIFY(AddFileToList(m_rig->list.get(), a, stSent, m_rig->total));
    QVERIFY(AddFileToList(m_rig->list.get(), b, stInTransfer, m_rig->total));
    const qint64 grown = mb1000 + 104857600;
    QVERIFY(QFile::resize(b, grown));

    TTransfer &t = *m_rig->transfer;
    t.InitTotals(OrderOfList(m_rig->list.get(), nullptr, QString()));
    QCOMPARE(qint64(t.Sender->TotalBytes()), mb1000 + grown);
    QCOMPARE(qint64(t.Sender->SentBytes()), mb1000);
    QCOMPARE(t.LRazemRozmiar->text(), FormatSize(mb1000 + grown) + QStringLiteral(" bajtów"));
    t.Sender->Progress(grown);
    t.ShowFigures();
    QCOMPARE(qint64(t.Sender->DoneBytes()), mb1000 + grown);
    QCOMPARE(t.LWyslanoRozmiar->text(), FormatSize(mb1000 + grown) + QStringLiteral(" bajtów"));
    QCOMPARE(t.LPozostajeRozmiar->text(), QStringLiteral("0 bajtów"));
    QCOMPARE(t.ProgAll->Position(), t.ProgAll->Max());
    QCOMPARE(t.ProgAll->Max(), int((mb1000 + grown) / 100));
}

// A listed file replaced by a named pipe: opening it would wait for a writer and hold the
// program. The pipe is refused; a helper stands ready to write into it should it be opened, so
// that the test ends either way.
void TestOrderEdges::fileReplacedByPipe()
{
    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 3000);
    const QString b = m_rig->makeFile(QStringLiteral("b.pdf"), 5000);
    for (const QString &p : {a, b})
        QVERIFY(AddFileToList(m_form->ListaPlikow, p, stPrepared, m_form->TotalSize));
    QVERIFY(QFile::remove(b));
    const QByteArray fifo = QFile::encodeName(b);
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    std::thread writer([fifo] {
        const int fd = ::open(fifo.constData(), O_WRONLY); // returns once a reader opened it
        if (fd >= 0)
            ::close(fd);
    });

    sendFromMenu();
    // Release the helper if the program never opened the pipe.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (reader >= 0)
        ::close(reader);

    QCOMPARE(m_rig->watcher->texts, QStringList{notAFileText(b)});
    QCOMPARE(m_rig->endStatus, Failed);
    QCOMPARE(listStates(), (QStringList{Sent, Prepared}));
    QVERIFY(!QFile::exists(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("b.pdf"))));
    QVERIFY(!QFile::exists(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("koniec.txt"))));
    // The dialog shows the file that was refused, and none of it as sent.
    TTransfer *t = m_rig->transfer.get();
    QCOMPARE(t->ENazwaPliku->text(), QStringLiteral("b.pdf"));
    QCOMPARE(t->ProgFile->Position(), 0);
}

// ---- What cannot go on the list -----------------------------------------------------------

void TestOrderEdges::notAddable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("route"); // drop, Dodaj (the file dialog), list (a list file)
    for (const char *route : {"drop", "list"}) {
        for (const char *kind : {"folder", "device", "pipe", "socket", "backslash", "two spellings"})
            QTest::addRow("%s, %s", kind, route) << kind << route;
    }
    for (const char *kind : {"device", "pipe", "backslash"})
        QTest::addRow("%s, Dodaj", kind) << kind << "Dodaj";
}

void TestOrderEdges::notAddable()
{
    QFETCH(QString, kind);
    QFETCH(QString, route);
    QLocalServer socketOwner;
    // A file and a link to it are fine; each row adds the link after the refused path.
    const QString target = m_rig->makeFile(QStringLiteral("pliki/cel.pdf"), 1234);
    const QString link = localPath(QStringLiteral("link.pdf"));
    QVERIFY(QFile::link(target, link));
    QString path;
    QString message;
    QString listed; // on the list before, or listed first in the list file
    if (kind == QLatin1String("folder")) {
        path = makeTestFile(localPath(QStringLiteral("folder")), -1);
        message = notAFolderText(path);
    } else if (kind == QLatin1String("device")) {
        path = QStringLiteral("/dev/zero");
        message = notAFileText(path);
    } else if (kind == QLatin1String("pipe")) {
        path = localPath(QStringLiteral("potok"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        message = notAFileText(path);
    } else if (kind == QLatin1String("socket")) {
        path = localPath(QStringLiteral("gniazdo"));
        QVERIFY(socketOwner.listen(path));
        message = notAFileText(path);
    } else if (kind == QLatin1String("backslash")) {
        path = m_rig->makeFile(QStringLiteral("..\\x.pdf"), 100);
        message = backslashText(path);
    } else {
        listed = m_rig->makeFile(QStringLiteral("pliki/a.pdf"), 100);
        path = localPath(QStringLiteral("pliki/./a.pdf"));
        message = duplicateText(listed);
    }
    QVERIFY(QFileInfo::exists(path));

    if (route == QLatin1String("list")) {
        const QString listFile = localPath(QStringLiteral("lista.zvk"));
        QFile f(listFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\r\n");
        for (const QString &p : QStringList{listed, path, link})
            if (!p.isEmpty())
                f.write("\"" + QFile::encodeName(p) + "\" 0\r\n");
        f.close();
        loadListThroughMenu(listFile);
    } else {
        if (!listed.isEmpty())
            QVERIFY(AddFileToList(m_form->ListaPlikow, listed, stPrepared, m_form->TotalSize));
        if (route == QLatin1String("drop")) {
            QVERIFY(drop({path, link}));
        } else {
            answerFileDialog(QStringLiteral("\"%1\" \"%2\"").arg(path, link));
            m_form->menuCommand(QStringLiteral("Dodaj"))->trigger();
        }
    }
    QTRY_COMPARE(m_rig->watcher->texts, QStringList{message});
    const QStringList expected = listed.isEmpty() ? QStringList{link} : QStringList{listed, link};
    QTRY_COMPARE(listPaths(), expected);
    QCOMPARE(m_form->TotalSize, listed.isEmpty() ? 1234 : 1334);
}

// ---- List files that are not lists, and the caption --------------------------------------

void TestOrderEdges::listFileLoad_data()
{
    QTest::addColumn<QByteArray>("bytes");       // %F: a file that exists
    QTest::addColumn<QString>("message");        // %L: the list file's path
    QTest::addColumn<QStringList>("entries");    // names on the list afterwards
    QTest::addColumn<QString>("dirName");
    const QString notAList = ReadError + QStringLiteral("\n%L:\nTo nie jest zestaw plików (pierwszy wiersz nie jest nazwą zlecenia)");
    QTest::newRow("a PDF") << QByteArray("%PDF-1.7\r\n%\xE2\xE3\xCF\xD3\r\n1 0 obj\r\n\"%F\" 0\r\n") << notAList
                           << QStringList{} << QString();
    QTest::newRow("an entry on line 1") << QByteArray("\"%F\" 0\r\n") << notAList << QStringList{} << QString();
    QTest::newRow("a bad state after line 1")
        << QByteArray("2010-05-03_14-07_2\r\n\"%F\" 0\r\n\"%F2\" 1x\r\n") << ReadError << QStringList{"plik.pdf"}
        << QString();
    // Read whole: the caption follows the name of line 1, also when it is empty.
    QTest::newRow("an empty line 1") << QByteArray("\r\n\"%F\" 0\r\n") << QString() << QStringList{"plik.pdf"}
                                     << QString();
    QTest::newRow("a numbered name") << QByteArray("2010-05-03_14-07_12\r\n\"%F\" 0\r\n") << QString()
                                     << QStringList{"plik.pdf"} << QStringLiteral("2010-05-03_14-07_12");
}

void TestOrderEdges::listFileLoad()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QFETCH(QStringList, entries);
    QFETCH(QString, dirName);
    showEarlierOrder();
    const QString file = m_rig->makeFile(QStringLiteral("plik.pdf"), 4000);
    const QString file2 = m_rig->makeFile(QStringLiteral("plik2.pdf"), 400);
    const QString listFile = localPath(QStringLiteral("zestaw.pdf"));
    QFile f(listFile);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes).replace("%F2", QFile::encodeName(file2)).replace("%F", QFile::encodeName(file)));
    f.close();

    m_rig->watcher->texts.clear();
    loadListThroughMenu(listFile);
    QCOMPARE(m_rig->watcher->texts,
             message.isEmpty() ? QStringList{} : QStringList{QString(message).replace(QStringLiteral("%L"), listFile)});
    QStringList names;
    for (const QString &p : listPaths())
        names << QFileInfo(p).fileName();
    QCOMPARE(names, entries);
    QCOMPARE(m_form->OrderDirName, dirName);
    QCOMPARE(m_form->windowTitle(), dirName.isEmpty() ? QStringLiteral("ZUVERAK zlecenia")
                                                      : QStringLiteral("ZUVERAK zlecenia - ") + dirName);

    // The list the customer sends next goes into its own directory, never the earlier order's.
    if (entries.isEmpty())
        QVERIFY(AddFileToList(m_form->ListaPlikow, file, stPrepared, m_form->TotalSize));
    m_rig->watcher->texts.clear();
    sendFromMenu();
    QCOMPARE(m_rig->endStatus, Finished);
    const QString expectedDir = dirName.isEmpty() ? OrderRig::FixedDir : dirName;
    QCOMPARE(m_form->OrderDirName, expectedDir);
    QCOMPARE(OrderRig::contents(m_rig->orderPath(expectedDir, QStringLiteral("plik.pdf"))), OrderRig::contents(file));
    QCOMPARE(QDir(m_rig->orderPath(EarlierDir)).entryList(QDir::Files), QStringList{QStringLiteral("wczesniejszy.pdf")});
}

// ---- The settings dialog cancelled --------------------------------------------------------

void TestOrderEdges::settingsCancelled_data()
{
    QTest::addColumn<bool>("stored");        // company and e-mail were stored before
    QTest::addColumn<bool>("fillAtSend");    // the dialog that "Wyślij" shows is filled in with OK
    QTest::addColumn<QString>("emailSent");  // line 1 of start.txt; empty: no order at all
    QTest::newRow("typed, then Anuluj") << true << false << "biuro@zolw.pl";
    QTest::newRow("first run cancelled, filled at Wyślij") << false << true << "nowy@zolw.pl";
    QTest::newRow("first run cancelled, cancelled at Wyślij") << false << false << "";
}

void TestOrderEdges::settingsCancelled()
{
    QFETCH(bool, stored);
    QFETCH(bool, fillAtSend);
    QFETCH(QString, emailSent);
    // What the program finds in the store: the server's port, and maybe the customer's details.
    QVariantMap values{{"Port", QString::number(m_rig->server->port())}};
    if (stored)
        values.insert({{"Firma", "Drukarnia Żółw"}, {"Email", "biuro@zolw.pl"}});
    m_settings->store(values);
    TFUstawienia &settings = *m_rig->settings;
    settings.LoadFromRegistry();
    settings.EOwner->setText(QString());
    settings.EOwnEmail->setText(QString());
    settings.LoadFromRegistry();

    // The customer types and cancels: once by "Anuluj" in the menu's dialog, once at the first
    // run's dialog.
    int shown = 0;
    bool fillNow = false;
    m_rig->onOtherModal = [&](QWidget *modal) {
        if (modal != &settings)
            return;
        ++shown;
        if (fillNow) {
            settings.EOwner->setText(QStringLiteral("Nowa Firma"));
            settings.EOwnEmail->setText(QStringLiteral("nowy@zolw.pl"));
            QTest::mouseClick(settings.findChild<QPushButton *>(QStringLiteral("OK")), Qt::LeftButton);
        } else {
            settings.EOwner->setText(QStringLiteral("Ktoś"));
            settings.EOwnEmail->setText(QStringLiteral("bez-malpy"));
            QTest::mouseClick(settings.findChild<QPushButton *>(QStringLiteral("Anuluj")), Qt::LeftButton);
        }
    };
    m_form->menuCommand(QStringLiteral("Ustawienia"))->trigger();
    QCOMPARE(shown, 1);
    QCOMPARE(settings.EOwnEmail->text(), stored ? QStringLiteral("biuro@zolw.pl") : QString());
    QCOMPARE(settings.EOwner->text(), stored ? QStringLiteral("Drukarnia Żółw") : QString());

    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 3000);
    QVERIFY(AddFileToList(m_form->ListaPlikow, a, stPrepared, m_form->TotalSize));
    fillNow = fillAtSend;
    sendFromMenu();
    QCOMPARE(shown, stored ? 1 : 2);
    if (emailSent.isEmpty()) {
        QVERIFY(orderDirectories().isEmpty());
        QVERIFY(!m_rig->watcher->dialogs.contains(QStringLiteral("TTransfer")));
        QCOMPARE(listStates(), QStringList{Prepared});
        return;
    }
    QCOMPARE(m_rig->endStatus, Finished);
    const QByteArray manifest = OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("start.txt")));
    QVERIFY2(manifest.startsWith(QByteArray(emailSent.toLatin1() + "\r\nFirma ")), manifest.constData());
}

// ---- Saving a list where no new file can be made -----------------------------------------

void TestOrderEdges::saveListInLockedFolder()
{
    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 100);
    QVERIFY(AddFileToList(m_form->ListaPlikow, a, stSent, m_form->TotalSize));
    m_form->OrderDirName = OrderRig::FixedDir;
    const QString folder = localPath(QStringLiteral("zamkniety"));
    QVERIFY(QDir().mkpath(folder));
    const QString listFile = folder + QStringLiteral("/lista.zvk");
    QFile old(listFile);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("stara lista\r\n");
    old.close();
    // The list file may be written, its folder not (no temporary file beside it).
    QVERIFY(QFile::setPermissions(m_rig->local->path(), QFileDevice::Permissions(0x7755)));
    QVERIFY(QFile::setPermissions(listFile, QFileDevice::Permissions(0x6666)));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x5555)));
#ifdef Q_OS_LINUX
    // Folder permissions do not hold for root: the save runs under another user's file rights.
    const bool root = ::geteuid() == 0;
    if (root)
        ::setfsuid(65534);
#endif
    const bool temporaryRefused = !QFile(folder + QStringLiteral("/proba")).open(QIODevice::WriteOnly);
    answerFileDialog(listFile);
    m_form->menuCommand(QStringLiteral("Zapisz"))->trigger();
#ifdef Q_OS_LINUX
    if (root)
        ::setfsuid(0);
#endif
    QFile::setPermissions(folder, QFileDevice::Permissions(0x7755));
    QVERIFY(temporaryRefused);
    QCOMPARE(m_rig->watcher->texts, QStringList{});
    QCOMPARE(OrderRig::contents(listFile), OrderRig::FixedDir.toLatin1() + "\r\n\"" + QFile::encodeName(a) + "\" 2\r\n");
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("lista.zvk")});
}

// ---- The note goes into start.txt as the field holds it ------------------------------------

void TestOrderEdges::noteAsTyped_data()
{
    QTest::addColumn<QString>("typed");    // "\n": Enter, "\t": Shift+Enter
    QTest::addColumn<QByteArray>("block"); // the note's block in start.txt, after its heading
    QTest::newRow("no-break space") << QStringLiteral("10\u00A0000 szt.") << QByteArray("10\xA0" "000 szt.\r\n");
    QTest::newRow("Shift+Enter is a line break") << QStringLiteral("raz\tdwa\n") << QByteArray("raz\r\ndwa\r\n\r\n");
}

void TestOrderEdges::noteAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, block);
    QPlainTextEdit *note = m_form->TrescZlecenia;
    note->setFocus();
    for (const QChar c : typed) {
        if (c == u'\n')
            QTest::keyClick(note, Qt::Key_Return);
        else if (c == u'\t')
            QTest::keyClick(note, Qt::Key_Return, Qt::ShiftModifier);
        else
            QTest::keyClicks(note, QString(c));
    }
    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 300);
    QVERIFY(AddFileToList(m_form->ListaPlikow, a, stPrepared, m_form->TotalSize));
    sendFromMenu();
    QCOMPARE(m_rig->endStatus, Finished);
    const QByteArray manifest = OrderRig::contents(m_rig->orderPath(OrderRig::FixedDir, QStringLiteral("start.txt")));
    const QByteArray heading = "\r\nDodatkowe informacje:\r\n\r\n";
    QVERIFY2(manifest.contains(heading), manifest.constData());
    QCOMPARE(manifest.mid(manifest.indexOf(heading) + heading.size()), block);
}

// ---- A drop is over before any box is shown ----------------------------------------------

void TestOrderEdges::dropBoxesAfterTheDrop()
{
    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 100);
    const QString b = m_rig->makeFile(QStringLiteral("b.pdf"), 200);
    QVERIFY(AddFileToList(m_form->ListaPlikow, a, stPrepared, m_form->TotalSize));
    QVERIFY(drop({a, b}));
    // The drop has returned to the program it came from, and no box was up meanwhile.
    QCOMPARE(m_rig->watcher->texts, QStringList{});
    QTRY_COMPARE(m_rig->watcher->texts, QStringList{duplicateText(a)});
    QCOMPARE(listPaths(), (QStringList{a, b}));
    QCOMPARE(m_form->TotalSize, 300);
}

// ---- The file-exists dialog: its texts and its keys --------------------------------------

void TestOrderEdges::existsDialogKeys_data()
{
    QTest::addColumn<QString>("how");       // OK, close box, Escape
    QTest::addColumn<int>("item");          // selected before
    QTest::addColumn<QString>("state");     // of the entry afterwards
    QTest::newRow("Escape, item 0") << "Escape" << 0 << QStringLiteral("Pominięty");
    QTest::newRow("Escape, item 1") << "Escape" << 1 << Sent;
    QTest::newRow("close box, item 0") << "close" << 0 << QStringLiteral("Pominięty");
}

void TestOrderEdges::existsDialogKeys()
{
    QFETCH(QString, how);
    QFETCH(int, item);
    QFETCH(QString, state);
    const QString a = m_rig->makeFile(QStringLiteral("a.pdf"), 3000);
    QVERIFY(AddFileToList(m_form->ListaPlikow, a, stPrepared, m_form->TotalSize));
    const QString dir = QStringLiteral("2010-05-03_14-07_3");
    m_form->OrderDirName = dir;
    // The server's copy is larger than the file.
    QVERIFY(m_rig->putOnServer(dir, QStringLiteral("a.pdf"), OrderRig::contents(a) + "reszta"));
    QString firstItem;
    TFExists &exists = *m_rig->exists;
    m_rig->watcher->setHandler([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            box->accept();
            return;
        }
        if (modal != &exists) {
            m_rig->watcher->leaveOpen(modal); // the transfer dialog, which ends by itself
            return;
        }
        firstItem = exists.WyborItem0->text();
        exists.setWyborItemIndex(item);
        if (how == QLatin1String("Escape"))
            QTest::keyClick(exists.WyborItem(item), Qt::Key_Escape);
        else
            exists.close();
    });
    sendFromMenu();
    QCOMPARE(firstItem, QStringLiteral("Przejść do następnego pliku (plik na serwerze jest większy)"));
    QCOMPARE(m_rig->endStatus, Finished);
    QCOMPARE(listStates(), QStringList{state});
}

QTEST_MAIN(TestOrderEdges)
#include "tst_orderedges.moc"

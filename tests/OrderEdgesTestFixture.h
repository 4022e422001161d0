#pragma once

// What the tests of an order's edges share (tst_orderedges.cpp: sending; tst_orderedgeslist.cpp:
// the list, list files and the windows): the main window with the rig's real dialogs and real
// FTP server, its file dialogs answered, the texts of the boxes, and the ways to send, load,
// drop and read the list.
#include "app/OrderView.h"
#include "app/FileListView.h"
#include "app/OrderFiles.h"
#include "order/OrderModel.h"
#include "app/MainWindow.h"
#include "ftp/FtpClient.h"
#include "platform/CodePage.h"
#include "platform/SettingsStore.h"
#include "settings/SettingsDialog.h"
#include "support/OrderCells.h"
#include "support/ModalWatcher.h"
#include "support/OrderRig.h"
#include "support/PyFtpServer.h"
#include "support/TempSettings.h"
#include "support/TestFiles.h"
#include "transfer/TransferProgressBar.h"
#include "transfer/FileExistsDialog.h"
#include "transfer/TransferDialog.h"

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
inline QString notAFolderText(const QString &path)
{
    return path + QStringLiteral(":\nTo jest folder, a nie plik.\nDo listy można dodawać tylko pliki");
}
inline QString notAFileText(const QString &path)
{
    return path + QStringLiteral(":\nTo nie jest zwykły plik, lecz urządzenie, potok lub gniazdo.\n"
                                 "Do listy można dodawać tylko pliki");
}
inline QString backslashText(const QString &path)
{
    return path + QStringLiteral(":\nNie można wysyłać plików, których nazwa zawiera znak \\\n"
                                 "Serwer drukarni mógłby odczytać taką nazwę jako ścieżkę");
}
inline QString duplicateText(const QString &path)
{
    return path + QStringLiteral(":\nPlik jest już na liście do wysłania");
}
inline QString sameNameText(const QString &path, const QString &holder)
{
    return path + QStringLiteral(":\nNa liście jest już plik o tej samej nazwie:\n") + holder
           + QStringLiteral("\nNa serwerze drukarni oba pliki miałyby jedną nazwę (serwer nie rozróżnia wielkich i "
                            "małych liter), więc jeden zastąpiłby drugi.\nJeśli to różne pliki, proszę zmienić "
                            "nazwę jednego z nich (np. dopisać do niej nazwę folderu) i dodać go ponownie.");
}
} // namespace

class OrderEdgesTestFixture : public QObject
{
protected:
    void initTestCase();
    void init();
    void cleanup();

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
    std::unique_ptr<MainWindow> m_form;
    QString m_fileDialogText;
    bool m_fileDialogStayedOpen = false;
};

inline void OrderEdgesTestFixture::initTestCase()
{
    m_settings = std::make_unique<TempSettings>();
    QVERIFY(m_settings->isValid());
    QVERIFY(OrderRig::useLoopbackDeployment());
}

inline void OrderEdgesTestFixture::init()
{
    m_settings->clear();
    m_rig = std::make_unique<OrderRig>();
    QString why;
    QVERIFY2(m_rig->start(&why), qPrintable(why));
    m_form = std::make_unique<MainWindow>();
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

inline void OrderEdgesTestFixture::cleanup()
{
    QVERIFY(!m_fileDialogStayedOpen);
    m_form.reset();
    m_rig.reset();
}

inline void OrderEdgesTestFixture::sendFromMenu()
{
    m_rig->endStatus.clear();
    m_rig->endButton.clear();
    m_rig->clickWhenEnded();
    m_form->MenuCommand(QStringLiteral("Wyslij"))->trigger();
}

inline void OrderEdgesTestFixture::answerFileDialog(const QString &text)
{
    m_fileDialogText = text;
}

inline void OrderEdgesTestFixture::loadListThroughMenu(const QString &listFile)
{
    answerFileDialog(listFile);
    m_form->MenuCommand(QStringLiteral("Zaladuj"))->trigger();
}

inline bool OrderEdgesTestFixture::drop(const QStringList &paths)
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

inline QStringList OrderEdgesTestFixture::listPaths() const
{
    QStringList paths;
    for (int i = 0; i < m_form->Order->Count(); ++i)
        paths << cellText(*m_form->Order, i, OrderModel::NameColumn);
    return paths;
}

inline QStringList OrderEdgesTestFixture::listStates() const
{
    QStringList states;
    for (int i = 0; i < m_form->Order->Count(); ++i)
        states << cellText(*m_form->Order, i, OrderModel::StateColumn);
    return states;
}

inline QStringList OrderEdgesTestFixture::orderDirectories() const
{
    return QDir(m_rig->server->root() + QStringLiteral("/zamowienia")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

inline void OrderEdgesTestFixture::onTrace(const QString &prefix, std::function<void()> react)
{
    // Listens along with the dialog's own trace, which was connected first and so runs first,
    // for as long as the sender lives.
    TOrderSender *sender = m_rig->transfer->Sender;
    connect(sender, &TOrderSender::trace, sender, [prefix, react](const QString &msg) {
        if (msg.startsWith(prefix))
            react();
    });
}

inline void OrderEdgesTestFixture::showEarlierOrder()
{
    const QString earlier = m_rig->makeFile(QStringLiteral("wczesniejszy.pdf"), 700);
    const QString listFile = localPath(QStringLiteral("wczesniejsze.zvk"));
    QFile f(listFile);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(EarlierDir.toLatin1() + "\r\n\"" + QFile::encodeName(earlier) + "\" 2\r\n");
    f.close();
    loadListThroughMenu(listFile);
    QCOMPARE(m_form->Order->Value().OrderDirName, EarlierDir);
    QCOMPARE(m_form->windowTitle(), QStringLiteral("ZUVERAK zlecenia - ") + EarlierDir);
    QVERIFY(m_rig->putOnServer(EarlierDir, QStringLiteral("wczesniejszy.pdf"), OrderRig::contents(earlier)));
}

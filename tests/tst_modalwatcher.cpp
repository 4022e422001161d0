// The watcher that answers the modal windows of the GUI tests: a file dialog takes the chosen
// name even while its name field has the keyboard focus, and every way a test could otherwise
// hang in a modal window's exec() (a handler that leaves its window open, a window the handler
// did not expect, an answer the window does not take, a window with no watcher at all) ends at
// once with a failure that names the window.
#include "support/ModalWatcher.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class TestModalWatcher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void fileDialogTakesTheNameWhileItsFieldHasFocus_data();
    void fileDialogTakesTheNameWhileItsFieldHasFocus();
    void windowLeftOpenFailsAtOnce_data();
    void windowLeftOpenFailsAtOnce();
    void nameTheDialogDoesNotTake();
    void windowLeftOpenOnPurpose();
    void windowWithNoWatcher();

private:
    QStringList m_failures;
};

void TestModalWatcher::init()
{
    m_failures.clear();
    ModalWatcher::setFailureSink([this](const QString &message) { m_failures << message; });
}

void TestModalWatcher::cleanup()
{
    ModalWatcher::setFailureSink(nullptr);
    ModalWatcher::watchUnanswered(ModalWatcher::UnansweredLimitMs);
}

void TestModalWatcher::fileDialogTakesTheNameWhileItsFieldHasFocus_data()
{
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("acceptMode");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("chosen");
    QTest::newRow("save, default suffix") << int(QFileDialog::AnyFile) << int(QFileDialog::AcceptSave) << "lista"
                                          << QStringList{"lista.zvk"};
    QTest::newRow("open one") << int(QFileDialog::ExistingFile) << int(QFileDialog::AcceptOpen) << "a.pdf"
                              << QStringList{"a.pdf"};
    QTest::newRow("open several") << int(QFileDialog::ExistingFiles) << int(QFileDialog::AcceptOpen)
                                  << "\"a.pdf\" \"b.prn\"" << QStringList{"a.pdf", "b.prn"};
}

void TestModalWatcher::fileDialogTakesTheNameWhileItsFieldHasFocus()
{
    QFETCH(int, fileMode);
    QFETCH(int, acceptMode);
    QFETCH(QString, typed);
    QFETCH(QStringList, chosen);
    QTemporaryDir dir;
    for (const char *name : {"a.pdf", "b.prn"}) {
        QFile f(dir.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QFileDialog dialog(nullptr, QStringLiteral("Wybór"), dir.path());
    dialog.setObjectName(QStringLiteral("Wybor"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::FileMode(fileMode));
    dialog.setAcceptMode(QFileDialog::AcceptMode(acceptMode));
    dialog.setDefaultSuffix(QStringLiteral("zvk"));

    bool fieldHadFocus = false;
    ModalWatcher watcher;
    watcher.setHandler([&](QWidget *modal) {
        auto *d = qobject_cast<QFileDialog *>(modal);
        QVERIFY(d);
        // The user has clicked into the name field: QFileDialog::selectFile() would now leave
        // the field as it is, and accept() would read the old text.
        auto *field = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(field);
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        fieldHadFocus = true;
        ModalWatcher::chooseFile(d, typed);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(fieldHadFocus);
    QStringList expected;
    for (const QString &name : chosen)
        expected << QDir(dir.path()).filePath(name);
    QStringList got = dialog.selectedFiles();
    got.sort();
    QCOMPARE(got, expected);
    QCOMPARE(m_failures, QStringList{});
}

void TestModalWatcher::windowLeftOpenFailsAtOnce_data()
{
    QTest::addColumn<QString>("handler");
    QTest::newRow("handler does nothing") << "nothing";
    QTest::newRow("handler expects only message boxes") << "boxes";
    QTest::newRow("handler's click did not close it") << "disabled button";
}

void TestModalWatcher::windowLeftOpenFailsAtOnce()
{
    QFETCH(QString, handler);
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("Zamowienie"));
    dialog.setWindowTitle(QStringLiteral("Zamówienie"));
    ModalWatcher watcher;
    watcher.setHandler([&](QWidget *modal) {
        if (handler == QLatin1String("boxes")) {
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                box->accept();
        } else if (handler == QLatin1String("disabled button")) {
            QPushButton button(modal);
            QObject::connect(&button, &QPushButton::clicked, &dialog, &QDialog::accept);
            button.setEnabled(false);
            QTest::mouseClick(&button, Qt::LeftButton);
        }
    });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(m_failures.size(), 1);
    QVERIFY2(m_failures.first().startsWith(QStringLiteral("QDialog Zamowienie \"Zamówienie\": its handler left it open")),
             qPrintable(m_failures.first()));
    QCOMPARE(watcher.dialogs, QStringList{"QDialog"});
}

void TestModalWatcher::nameTheDialogDoesNotTake()
{
    // A name that does not exist in an open dialog: the dialog says so in a box of its own
    // (answered by the watcher although it opens inside the handler) and stays open; the test
    // fails naming the dialog and the name, and goes on.
    QTemporaryDir dir;
    QFileDialog dialog(nullptr, QStringLiteral("Otwórz"), dir.path());
    dialog.setObjectName(QStringLiteral("LoadFileList"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    ModalWatcher watcher;
    watcher.setHandler([](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            box->accept();
        else if (auto *d = qobject_cast<QFileDialog *>(modal))
            ModalWatcher::chooseFile(d, QStringLiteral("brak.zvk"));
    });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(m_failures.size(), 1);
    QVERIFY2(m_failures.first().startsWith(QStringLiteral("QFileDialog LoadFileList \"Otwórz\": did not take \"brak.zvk\"")),
             qPrintable(m_failures.first()));
    QCOMPARE(watcher.dialogs, QStringList{"QFileDialog"});
    QCOMPARE(watcher.texts.size(), 1); // the dialog's own "not found" box
}

void TestModalWatcher::windowLeftOpenOnPurpose()
{
    // A window that ends by itself (as the transfer dialog does) is left to it.
    QDialog dialog;
    QTimer::singleShot(300, &dialog, &QDialog::accept);
    int handled = 0;
    ModalWatcher watcher;
    watcher.setHandler([&](QWidget *modal) {
        ++handled;
        watcher.leaveOpen(modal);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(handled, 1);
    QCOMPARE(m_failures, QStringList{});
}

void TestModalWatcher::windowWithNoWatcher()
{
    ModalWatcher::watchUnanswered(300);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("ZVP"), QStringLiteral("Błąd komunikacji"));
    QElapsedTimer clock;
    clock.start();
    box.exec();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_failures.size(), 1);
    QVERIFY2(m_failures.first().contains(QStringLiteral("QMessageBox \"ZVP\" saying \"Błąd komunikacji\": open for 300 ms")),
             qPrintable(m_failures.first()));
}

QTEST_MAIN(TestModalWatcher)
#include "tst_modalwatcher.moc"

// The desktop on Windows, run under Wine (with its windows platform, on an X server) by
// scripts/windows-facilities-check: the notice of an ended order in the notification area, and
// files dropped from Explorer onto the list (file URLs of drive and network paths), shown with
// the system's backslashes.
#include "app/FileListView.h"
#include "app/MainWindow.h"
#include "order/Order.h"
#include "order/OrderModel.h"
#include "transfer/DesktopNotice.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class TestWindowsShell : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noticeShowsTheIconOnlyForTheNotice();
    void dropsShowBackslashes_data();
    void dropsShowBackslashes();

private:
    QTemporaryDir m_dir;
};

void TestWindowsShell::noticeShowsTheIconOnlyForTheNotice()
{
    QVERIFY2(QSystemTrayIcon::isSystemTrayAvailable(), "no notification area (run on the windows platform)");
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::darkRed);
    const QIcon programIcon(pixmap);
    QApplication::setWindowIcon(programIcon);
    QCOMPARE(NoticeTrayIcon(), nullptr);

    NoticeChannel channel;
    channel.shownMs = 1500;
    for (int notice = 0; notice < 2; ++notice) {
        ShowDesktopNotice(QStringLiteral("Zlecenie wysłane"), QStringLiteral("Zlecenie 2024-05-06_07-08 zostało wysłane w całości."),
                          channel);
        QSystemTrayIcon *tray = NoticeTrayIcon();
        QVERIFY(tray);
        QVERIFY(tray->isVisible());
        QCOMPARE(tray->icon().cacheKey(), programIcon.cacheKey());
        QTRY_VERIFY_WITH_TIMEOUT(!tray->isVisible(), 10000);
        // The same icon serves the next notice.
        QCOMPARE(NoticeTrayIcon(), tray);
    }
}

void TestWindowsShell::dropsShowBackslashes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("listed");
    const QString here = m_dir.path(); // "C:/users/.../Temp/..." or "Z:/tmp/..."
    QFile file(here + QStringLiteral("/ulotka żółw.pdf"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("%PDF-1.4\n") > 0);
    file.close();
    const QString native = QDir::toNativeSeparators(file.fileName());
    QTest::newRow("a file on a drive") << QUrl::fromLocalFile(file.fileName()).toString() << native << true;
    QTest::newRow("a drive path in a URL as Explorer writes it")
        << QStringLiteral("file:///") + QString(file.fileName()).replace(QLatin1Char(' '), QStringLiteral("%20")) << native << true;
    // No server answers under the test (Wine blocks for minutes looking for one): the path the
    // drop hands to the list and the form the list shows it in.
    QTest::newRow("a network path") << QStringLiteral("file://drukarnia/zlecenia/plakat%20A2.prn")
                                    << QStringLiteral("\\\\drukarnia\\zlecenia\\plakat A2.prn") << false;
}

namespace {
bool drop(QWidget *target, QMimeData *data)
{
    const QPoint at = target->rect().center();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, actions, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, actions, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &move);
    QDropEvent drop(at, actions, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    return enter.isAccepted() && drop.isAccepted();
}
} // namespace

void TestWindowsShell::dropsShowBackslashes()
{
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QFETCH(bool, listed);
    QMimeData data;
    data.setUrls({QUrl(url)});

    if (!listed) {
        FileListView view;
        QSignalSpy dropped(&view, &FileListView::filesDropped);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(drop(view.viewport(), &data));
        QCOMPARE(dropped.size(), 1);
        const QStringList paths = dropped.first().first().toStringList();
        QCOMPARE(paths.size(), 1);
        QCOMPARE(CleanListPath(paths.first()), shown);
        return;
    }

    MainWindow form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QStringList boxes;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxes << box->text();
            box->accept();
        }
    });
    answer.start(50);
    QVERIFY(drop(form.ListaPlikow->viewport(), &data));
    QTRY_COMPARE(form.Order->Count(), 1);
    QCOMPARE(form.Order->data(form.Order->index(0, OrderModel::NameColumn)).toString(), shown);
    QCOMPARE(boxes, QStringList());
}

QTEST_MAIN(TestWindowsShell)
#include "tst_winshell.moc"

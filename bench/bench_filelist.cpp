// How long the main window takes for a folder's worth of files: 10,000 files dropped in one
// batch, sorted by each column, saved to a list file, cleared, and loaded again.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZVP_BUILD_BENCH=ON -DZVP_BUILD_TESTS=OFF
//   cmake --build build-bench --target bench_filelist && build-bench/bench/bench_filelist [count]

#include "app/FileListView.h"
#include "app/OrderFiles.h"
#include "order/OrderModel.h"
#include "app/MainWindow.h"
#include "platform/Deployment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

double timed(const char *what, const std::function<void()> &step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    QApplication::processEvents(); // the view's layout and painting count too
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("%-40s %9.1f ms\n", what, ms);
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    zvp::Deployment::setPath(QStringLiteral("/nonexistent/zvp.ini"));
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;

    QTemporaryDir dir;
    QStringList paths;
    paths.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Names in no particular order, sizes and states all over the place.
        const QString path = dir.filePath(QStringLiteral("Plik_%1_zlecenie.pdf").arg((i * 7919) % count, 5, 10, QLatin1Char('0')));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || !f.resize((i * 104729) % 100000))
            qFatal("cannot create %s", qPrintable(path));
        paths << path;
    }

    MainWindow form;
    form.show();
    QApplication::processEvents();
    std::printf("%d files\n", count);

    timed("drop in one batch", [&] { form.AddDroppedFiles(paths); });
    if (form.Order->Count() != count)
        qFatal("only %d files were added", form.Order->Count());
    for (int i = 0; i < form.Order->Count(); i += 3)
        form.Order->SetState(i, TFileState(i % 4));

    timed("sort by name, A to Z", [&] { form.ListaPlikowColumnClick(OrderModel::NameColumn); });
    timed("sort by name, Z to A", [&] { form.ListaPlikowColumnClick(OrderModel::NameColumn); });
    timed("sort by size, largest first", [&] { form.ListaPlikowColumnClick(OrderModel::SizeColumn); });
    timed("sort by size, smallest first", [&] { form.ListaPlikowColumnClick(OrderModel::SizeColumn); });
    timed("sort by state", [&] { form.ListaPlikowColumnClick(OrderModel::StateColumn); });

    const QString listFile = dir.filePath(QStringLiteral("lista.zvk"));
    timed("save the list file", [&] { form.Order->setOrderDirName(QStringLiteral("2010-05-04_10-15"));
        WriteListFile(*form.Order, listFile, &form); });
    timed("clear the list", [&] { form.WyczyscClick(); });
    timed("load the list file", [&] {
        ReadListFile(*form.Order, listFile, &form);
        form.AfterAdding();
    });
    if (form.Order->Count() != count)
        qFatal("only %d files were loaded", form.Order->Count());
    timed("delete the first row 100 times", [&] {
        for (int i = 0; i < 100; ++i)
            form.Order->Remove(0);
    });
    return 0;
}

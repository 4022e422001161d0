#include "app/FileDialogs.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>

void PrepareFileDialog(QFileDialog &dialog)
{
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!view)
        return;
    QHeaderView *header = view->header();
    // The figures' columns fit what they show; the name column stretches over the rest. Qt keeps
    // the columns in step as a folder's entries arrive, so a folder that loads late fits too.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // Wide enough for a usual name beside the three figures.
    dialog.resize(qMax(dialog.width(), dialog.fontMetrics().averageCharWidth() * 110), dialog.height());
}

#include "app/FileDialogs.h"

#include "order/Order.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QTreeView>

namespace {

// Qt's list of files writes sizes and dates in the system's locale ("0 bytes", "15 Dec 2026"
// where the system is English or has no locale at all, as under cron): here they are Polish
// whatever the system says, as every other figure of the program.
class PolishFigures : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    static constexpr int SizeColumn = 1;
    static constexpr int DateColumn = 3;

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::DisplayRole && (index.column() == SizeColumn || index.column() == DateColumn)) {
            if (const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel())) {
                const QLocale &polish = PolishLocale();
                const QFileInfo info = files->fileInfo(mapToSource(index));
                if (index.column() == DateColumn)
                    return polish.toString(info.lastModified(), QLocale::ShortFormat);
                if (!info.isDir())
                    return polish.formattedDataSize(info.size());
            }
        }
        return QIdentityProxyModel::data(index, role);
    }
};

} // namespace

void PrepareFileDialog(QFileDialog &dialog)
{
    dialog.setProxyModel(new PolishFigures(&dialog));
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

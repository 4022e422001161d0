// The list file of the main window's list: the order's list file (order/ListFile.h) read into the
// list view and written from it, with the program's error boxes.

#include "app/UFiles.h"

#include "order/ListFile.h"
#include "ui/MessageBoxes.h"

bool WriteListFile(QTreeWidget *list, const QString &fileName, const QString &orderDirName)
{
    const bool ok = WriteListFile(EntriesOfList(list), fileName, orderDirName);
    if (!ok)
        zvp::ShowErrorBox(list->window(), ListFileWriteErrorText());
    return ok;
}

qint32 ReadListFile(QTreeWidget *list, const QString &fileName, QString &orderDirName)
{
    qint32 total = 0;
    const QString error = ReadListFile(fileName, orderDirName, [&](const QString &path, TFileState state) {
        AddFileToList(list, path, state, total);
    });
    if (!error.isEmpty())
        zvp::ShowErrorBox(list->window(), error);
    return total;
}
